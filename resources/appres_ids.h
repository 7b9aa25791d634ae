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

/* ui-base: graphics and controls, the HTML static and about dialog, message dialogs, the status control */
#define IDD_USER_MESSAGE 255          /* message dialog: static 1122, OK 1 */
#define IDD_USER_MESSAGE_CHECK 258    /* message dialog with check box: text 1094, check box 1093, OK 1 */
#define IDD_ABOUT 145                 /* about dialog: OK 1, HTML statics 1030 1091 1186 1187 1207 */
#define IDC_USER_MESSAGE_TEXT 1122
#define IDC_USER_MESSAGE_CHECK_TEXT 1094
#define IDC_USER_MESSAGE_CHECK_BOX 1093
#define IDC_ABOUT_TITLE 1030
#define IDC_ABOUT_BUILD 1091
#define IDC_ABOUT_VERSION 1186
#define IDC_ABOUT_COPYRIGHT 1187
#define IDC_ABOUT_SESSION 1207
#define IDB_STATUS_STATES 264         /* status control: 5 frames stacked vertically */
#define IDB_TEXT_BUTTON 211           /* text button: 6 frames stacked vertically */
#define IDB_LEFT_GRAPHIC 213          /* the picture at the left of the about and settings dialogs */
#define IDI_APP 268                   /* the dialogs' window icon */
#define IDS_STATUS_ACCELERATED 3612
#define IDS_STATUS_DISABLED 3584
#define IDS_STATUS_TIP 3592
#define IDS_STATUS_UNAVAILABLE 2007
#define IDS_STATUS_PREFETCH 2043
#define IDS_STATUS_CONNECTED 2044
#define IDS_STATUS_CONNECTING 2045
#define IDS_MESSAGE_TITLE 3537
#define IDS_STATUS_UNAVAILABLE_HELP 3563
#define IDS_ABOUT_BUILD 3614
#define IDS_ABOUT_TITLE 3637
#define IDS_ABOUT_COPYRIGHT 3638
#define IDS_ABOUT_VERSION 3639
#define IDS_ABOUT_SESSION 3642

/* e-mail interceptor */
#define IDS_LSP_INSTALL_FAILED 2019  /* the interceptor could not be installed */
#define IDS_LSP_OTHER_LSP 2027       /* another layered service provider is installed */
#define IDS_LSP_WINDOWS95 2028       /* not on Windows 95 */
#define IDS_LSP_NO_PRIVILEGES 3630   /* administrator rights are needed */
/* transactions and the firewall probe */
#define IDS_FIREWALL_PROMPT 3644     /* offered when a connection is refused with WSAEACCES */
