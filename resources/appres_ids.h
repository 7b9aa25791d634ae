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

/* ---- the accelerator client: its user messages, error messages and the
   res:// pages of the image context menu */
#define IDS_DEFAULT_PAT_URL 2010       /* the pop-up and ad blocker page when "paturl" is not set */
#define IDS_MSG_LSP_FAILED 2019        /* e-mail interceptor could not be registered */
#define IDS_MSG_LSP_CONFLICT 2027      /* another network extension is installed */
#define IDS_MSG_LSP_WIN95 2028         /* no e-mail acceleration on Windows 95 */
#define IDS_MSG_BRISK_FAILED 2032
#define IDS_MSG_BRISK_NO_SPACE 2034
#define IDS_ERR_ACCESS_DENIED 3552
#define IDS_ERR_NETWORK_DOWN 3553
#define IDS_ERR_PORT_IN_USE 3554
#define IDS_ERR_DATABASE 3555
#define IDS_ERR_CORE_INIT 3557
#define IDS_ERR_BROWSER_PROXY 3559
#define IDS_ERR_GENERIC 3563           /* every error without a message of its own: the status control's text */
#define IDS_ERR_USER_MISMATCH 3564
#define IDS_ERR_OUTDATED 3565
#define IDS_ERR_BOOTED 3566
#define IDS_ERR_LAN_MODE 3567
#define IDS_LOCAL_HELP_PAGE 3589       /* the help page below the program's folder */
#define IDS_ERR_LOGIN 3595
#define IDS_ERR_SERVER_CLOSED 3596
#define IDS_MSG_OLD_IE 3622
#define IDS_MSG_LSP_PRIVILEGES 3630
#define IDS_ERR_TOO_MANY_SESSIONS 3640
#define IDS_ERR_PREFETCH 3643
#define IDR_FULL_QUALITY_IMAGE 227     /* HTML: "Display Image with Full Quality" */
#define IDR_FULL_QUALITY_IMAGES 228    /* HTML: "Display All Images with Full Quality" */

/* ---- the UI manager, the tray icon and the menus */
#define IDI_TRAY_DISABLED 119          /* special icon 1 */
#define IDI_TRAY_FRAME_FIRST 120       /* needle frames 120..130, 120 at rest */
#define IDI_TRAY_FRAME_LAST 130
#define IDI_TRAY_UNAVAILABLE 131       /* special icon 2 */
#define IDM_TRAY_MAIN 132
#define IDM_TRAY_STARTUP 256
#define IDS_TRAY_DISABLED 3534
#define IDS_TRAY_UNAVAILABLE 3535
#define IDS_TRAY_ENABLED 3536
#define IDS_MENU_ENABLE 3538
#define IDS_MENU_DISABLE 3539
#define IDS_MENU_SHOW_TOOLBAR 3560
#define IDS_NOTICE_TITLE 3571
#define IDS_NOTICE_TEXT 3572
#define IDS_FEATURE_TITLE 3607
#define IDS_BUSY_TEXT 3611
#define IDS_FEATURE_UNAVAILABLE 3617
#define IDS_FEATURE_MENU_TEXT 3618
#define IDS_FEATURE_MENU_TITLE 3619
#define IDS_FEATURE_PLAN 3641
#define IDS_FEATURE_BRAND 2040
/* menu commands */
#define IDC_MENU_ENABLE 1155
#define IDC_MENU_DISABLE 1156
#define IDC_MENU_LAST_ERROR 1157
#define IDC_MENU_SHOW_TOOLBAR 1158
#define IDC_MENU_ABOUT 40022
#define IDC_MENU_HELP 40023
#define IDC_MENU_LOCAL_HELP 40024
#define IDC_MENU_SETTINGS 40026
#define IDC_MENU_REFERRAL 40030
#define IDC_MENU_SPEED 40032
#define IDC_MENU_FEATURE 40033
#define IDC_MENU_NOTICE 40034
#define IDC_MENU_STATUS 40040
#define IDC_MENU_INACTIVE 40041
#define IDC_MENU_PAT 40042
#define IDC_MENU_EMAIL_ON 40044
#define IDC_MENU_EMAIL_OFF 40046

/* ---- the toolbar */
#define IDD_TOOLBAR 230
#define IDC_TOOLBAR_CLOSE 1
#define IDC_TOOLBAR_MENU 2
#define IDC_TOOLBAR_STATUS 10001
#define IDB_TOOLBAR_SPEEDOMETER 259    /* 13 frames stacked */
#define IDB_TOOLBAR_BACKGROUND 260
#define IDB_TOOLBAR_CLOSE 261          /* 3 states stacked */
#define IDB_TOOLBAR_MENU 262           /* 3 states stacked */
#define IDCUR_TOOLBAR_GRIP 265
#define IDCUR_TOOLBAR_DRAG 266
#define IDS_TIP_GRIP 3590
#define IDS_TIP_MENU 3591
#define IDS_TIP_CLOSE 3594

/* ---- the settings dialog, its pages, the exclusion and confirmation dialogs */
#define IDD_SETTINGS 111
#define IDD_IMAGE_QUALITY 133
#define IDD_EXCLUSIONS 143
#define IDD_ADVANCED 267
#define IDD_CONFIRM 279
#define IDC_SETTINGS_TAB 1137
#define IDC_SETTINGS_OK 1198
#define IDC_SETTINGS_CANCEL 1199
#define IDC_SETTINGS_HELP 1200
#define IDC_QUALITY_IMAGE 1012         /* track bars */
#define IDC_QUALITY_VIDEO 1013
#define IDC_QUALITY_AUDIO 1015
#define IDC_QUALITY_VIDEO_LOW 1226
#define IDC_QUALITY_VIDEO_HIGH 1227
#define IDC_QUALITY_AUDIO_LOW 1228
#define IDC_QUALITY_AUDIO_HIGH 1229
#define IDC_ADV_SITES 1000
#define IDC_ADV_CLEAR_BRISK 1002
#define IDC_ADV_EMAIL_GROUP 1100
#define IDC_ADV_BRISK_TEXT 1102
#define IDC_ADV_BRISK 1113
#define IDC_ADV_EMAIL 1210
#define IDC_ADV_BRISK_GROUP 1213
#define IDC_ADV_NOT_ADMIN 1218
#define IDC_ADV_EMAIL_TEXT 1219
#define IDC_EXCL_REMOVE 1000
#define IDC_EXCL_ADD 1012
#define IDC_EXCL_SITE 1063             /* combo box */
#define IDC_EXCL_LIST 1064
#define IDC_EXCL_INTRO 1078
#define IDC_EXCL_RECENT 1080
#define IDC_EXCL_LISTED 1083
#define IDC_CONFIRM_QUESTION 1214
#define IDC_CONFIRM_YES 1216
#define IDC_CONFIRM_NO 1217
#define IDS_EMAIL_INSTALLED_TEXT 282   /* 1219 while the interceptor is installed */
#define IDS_EMAIL_REMOVED_TEXT 281
#define IDS_EXCL_HELP_URL 2018
#define IDS_CLEAR_BRISK_TITLE 2052
#define IDS_CLEAR_BRISK_QUESTION 2053
#define IDS_EMAIL_INSTALL_TITLE 2055
#define IDS_EMAIL_INSTALL_QUESTION 2056
#define IDS_EMAIL_REMOVE_TITLE 2058
#define IDS_EMAIL_REMOVE_QUESTION 2059
#define IDS_EXCL_TITLE 2067
#define IDS_EMAIL_INSTALL_BUTTON 2068
#define IDS_EMAIL_REMOVE_BUTTON 2069
#define IDS_SITE_EXAMPLE 3574
#define IDS_SITE_INVALID_TITLE 3587
#define IDS_EXCL_INTRO 3597
#define IDS_SITE_INVALID_TEXT 3605      /* format: example, maximum length, example */
#define IDS_TAB_IMAGE_QUALITY 3606
#define IDS_SITE_PREFIXES 3609
#define IDS_TAB_ADVANCED 3636
/* why a site is refused: shown before IDS_SITE_INVALID_TEXT */
#define IDS_SITE_WHY_NO_NAME 3660
#define IDS_SITE_WHY_TOO_LONG 3661      /* format: the maximum length */
#define IDS_SITE_WHY_TWO_PREFIXES 3662  /* format: the second prefix */
#define IDS_SITE_WHY_NO_DOT 3663
#define IDS_SITE_WHY_DOT_AT_EDGE 3664
#define IDS_SITE_WHY_TWO_DOTS 3665
#define IDS_SITE_WHY_CHARACTER 3666     /* format: the character */
#define IDS_SITE_WHY_HYPHEN 3667

/* ---- the task-bar notifier */
#define IDD_NOTIFIER 274
#define IDC_NOTIFIER_CLOSE 1000
#define IDC_NOTIFIER_ROW1 1001
#define IDC_NOTIFIER_ROW2 1002
#define IDC_NOTIFIER_ROW3 1003
#define IDB_NOTIFIER_BACKGROUND 272
#define IDB_NOTIFIER_ROW 273
#define IDB_NOTIFIER_CLOSE 274         /* 3 states stacked */
#define IDB_NOTIFIER_GO 275
#define IDCUR_HAND 276
#define IDS_NOTIFIER_NEW_MAIL 2046     /* format: the count */
#define IDS_NOTIFIER_START_PAGE 2047
#define IDS_NOTIFIER_HEADER 2048       /* format: the user, the date */

/* ---- transactions and the firewall probe */
#define IDS_FIREWALL_PROMPT 3644     /* offered when a connection is refused with WSAEACCES */
