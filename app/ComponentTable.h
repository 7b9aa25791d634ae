// The executable's built-in components.
#pragma once

// Fills the built-in registration table ("RCOM_log", "RCOM_pm", "RCOM_tm", "RCOM_k4").
void RegisterProgramComponents();
