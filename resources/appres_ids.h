// String and resource ids of appres.dll, shared by the program and the resource script.
#pragma once

#define IDS_BRAND_NAME 2013  /* the product folder name: data folder, crash folder, IPC channels */

/* the executive */
#define IDS_CONFIG_FILE_NAME 2001    /* the enciphered configuration, in the data folder */
#define IDS_KERNEL_NAME 2002         /* the executive's own component name */
#define IDS_KERNEL_MODULE 2014       /* the executive's module name */
#define IDS_DIALUP_ENTRY 3063        /* the dial-up entry watched when no "dunname" is set */
/* exit boxes: caption and text of each exit code that shows one */
#define IDS_EXIT_INSTANCE_CAPTION 3501
#define IDS_EXIT_INSTANCE_TEXT 3502
#define IDS_EXIT_MAPPING_CAPTION 3517
#define IDS_EXIT_MAPPING_TEXT 3518
#define IDS_EXIT_BLOCK_CAPTION 3519
#define IDS_EXIT_BLOCK_TEXT 3520
#define IDS_EXIT_14_CAPTION 3521
#define IDS_EXIT_14_TEXT 3522
#define IDS_EXIT_CONFIG_CAPTION 3523
#define IDS_EXIT_CONFIG_TEXT 3524
#define IDS_EXIT_COMPONENTS_CAPTION 3525
#define IDS_EXIT_COMPONENTS_TEXT 3526
#define IDS_EXIT_CRASH_CAPTION 3527
#define IDS_EXIT_CRASH_TEXT 3528
#define IDS_EXIT_PROPERTIES_CAPTION 3529
#define IDS_EXIT_PROPERTIES_TEXT 3530

/* start-up */
#define IDI_MAIN_WINDOW 113   /* the executive's main window's large icon */
