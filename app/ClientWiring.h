// Puts the accelerator client and the user interface into the framework's and
// each other's call tables, before the executive starts.
#pragma once

void InstallClient();
