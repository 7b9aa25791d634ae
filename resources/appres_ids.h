// String and resource ids of appres.dll, shared by the program and the resource script.
#pragma once

#define IDS_BRAND_NAME 2013  /* the product folder name: data folder, crash folder, IPC channels */
