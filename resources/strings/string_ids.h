/* String-table ids of the client's and the connector's texts, shared by the client, the
 * connector and the language libraries (resource scripts include this file, so plain #defines).
 * Ids the server or the connector already use keep their numbers; the rest are grouped by area
 * in blocks of 100 from 30000. Never renumber: ids are the contract with older language DLLs. */
#ifndef ZN_RESOURCES_STRING_IDS_H
#define ZN_RESOURCES_STRING_IDS_H

/* Common texts, languages, titles */
#define IDS_CANCEL                               30000
// Within a block the numbers follow the alphabetical order of the names, but that is only how they
// were laid out at first. A new text takes the next number after the block's last one, even if its
// name sorts earlier, because giving it its alphabetical place would shift every id behind it.
#define IDS_DLGERROR_VIEW                        30001
#define IDS_DLGNOTICE_TITLE                      30002
#define IDS_LANG_CN                              30003
#define IDS_LANG_EN                              30004
#define IDS_LANG_HK                              30005
#define IDS_OK                                   30006
#define IDS_REMOTE_HELPING_QUESTION_001          30007
// The seven tips are consecutive, so tip n is 30007 + n and tip 7 is 30014. The run cannot grow in
// place: 30015 already belongs to IDS_VANT_CLIENT_INFORMATION_001, so an eighth tip would need a
// number at the end of the block and could not be reached by that sum.
#define IDS_SKINTAB_TIP_1                        30008
#define IDS_SKINTAB_TIP_2                        30009
#define IDS_SKINTAB_TIP_3                        30010
#define IDS_SKINTAB_TIP_4                        30011
#define IDS_SKINTAB_TIP_5                        30012
#define IDS_SKINTAB_TIP_6                        30013
#define IDS_SKINTAB_TIP_7                        30014
#define IDS_VANT_CLIENT_INFORMATION_001          30015
#define IDS_VANT_CLIENT_QUESTION_001             30016
#define IDS_VANT_CLIENT_QUESTION_002             30017
#define IDS_VANT_CLIENT_QUESTION_003             30018
// The suffix jumps from 003 to 009 while the number moves on by one, from 30018 to 30019. The
// digits in a name are therefore no offset: QUESTION_001 plus 8 would give 30024, which is
// IDS_ZNBROWSER_DIALOG.
#define IDS_VANT_CLIENT_QUESTION_009             30019
// This is the only id of the block that keeps a number from outside it. It uses up nothing in the
// 30000 range, which is why the next line carries on with 30020 directly after 30019.
#define IDS_VANT_CLIENT_TITLE                    20012
#define IDS_VANT_SHORTCUT_ERROR_001              30020
#define IDS_VANT_SHORTCUT_ERROR_002              30021
#define IDS_VANT_SHORTCUT_TIPTEXT                30022
#define IDS_VANT_WEB_ERROR_001                   30023
#define IDS_ZNBROWSER_DIALOG                     30024
// Last number taken in this block; 30026 to 30099 are still free for common texts before the logon
// block begins at 30100.
#define IDS_ZNCLIENT_DIALOG                      30025

/* Logon dialog and settings page */
#define IDS_BTN_SHDETAILS_HIDE                   30100
#define IDS_BTN_SHDETAILS_SHOW                   30101
#define IDS_BTN_USEPROXY                         30102
#define IDS_CHECK_AUTOLOGON                      30103
#define IDS_CHECK_SAVEPWD                        30104
#define IDS_CHK_USEPROXY                         30105
#define IDS_CHK_USEPROXY2                        30106
#define IDS_DIALOG_LINK                          30107
// The unnumbered name is the first of a run of five and the suffixes start at 2, so text n has the
// number 30107 + n: this one is 30108 and DOWNPDFRD5 is 30112.
#define IDS_DIALOG_LINK_DOWNPDFRD                30108
#define IDS_DIALOG_LINK_DOWNPDFRD2               30109
#define IDS_DIALOG_LINK_DOWNPDFRD3               30110
#define IDS_DIALOG_LINK_DOWNPDFRD4               30111
#define IDS_DIALOG_LINK_DOWNPDFRD5               30112
#define IDS_DIALOG_LINK_LOGON                    30113
#define IDS_DIALOG_LINK_REFRESH                  30114
#define IDS_DIALOG_LINK_REFRESH_USER             30115
#define IDS_DIALOG_LINK_UPDCLIENT                30116
#define IDS_DIALOG_LINK_UPDCLIENT2               30117
#define IDS_LOGONWAY_COMMON                      30118
#define IDS_LOGONWAY_DYNAMICPWD                  30119
#define IDS_LOGONWAY_FINGERPRINT                 30120
#define IDS_LOGONWAY_IKEY                        30121
#define IDS_SETTING_BUTTON_SAVE                  30122
// The suffixes 15, 16, 24 and 256 tell the four texts apart and are not offsets. Their ids are
// simply 30123 to 30126, so code that starts from such a value has to map it case by case.
#define IDS_SETTING_GROUP_COLOR_15               30123
#define IDS_SETTING_GROUP_COLOR_16               30124
#define IDS_SETTING_GROUP_COLOR_24               30125
#define IDS_SETTING_GROUP_COLOR_256              30126
#define IDS_SETTING_STATIC_COLOR                 30127
#define IDS_STATIC_CONMODE                       30128
#define IDS_STATIC_CONMODE_DIRECTMODE            30129
#define IDS_STATIC_CONMODE_REGULARGATEWAY        30130
#define IDS_STATIC_GROUP_DISPLAY                 30131
#define IDS_STATIC_GROUP_OTHERS                  30132
#define IDS_STATIC_GROUP_SERVER                  30133
#define IDS_STATIC_LANG                          30134
#define IDS_STATIC_LOGWAY                        30135
#define IDS_STATIC_PORT                          30136
#define IDS_STATIC_PWD                           30137
#define IDS_STATIC_PWD_DYNAMIC                   30138
#define IDS_STATIC_SERVER                        30139
#define IDS_STATIC_USER                          30140
// Last number taken in the logon block, which leaves 30142 to 30199 free before the progress
// texts.
#define IDS_TASKBAR_MENU_SETTING                 30141

/* Progress window steps */
#define IDS_PROGRESS_LOGONREQUEST_STEP_0         30200
#define IDS_PROGRESS_LOGONREQUEST_STEP_1         30201
#define IDS_PROGRESS_LOGONREQUEST_STEP_2         30202
#define IDS_PROGRESS_RDPLINK_STEP_0              30203
// The steps of this sequence count from zero, so step n is 30203 + n up to step 3 at 30206. The
// number after that is not a step 4 but STEP_3_0, a second text with its own id, so a loop over
// the steps has to stop at 3.
#define IDS_PROGRESS_RDPLINK_STEP_1              30204
#define IDS_PROGRESS_RDPLINK_STEP_2              30205
#define IDS_PROGRESS_RDPLINK_STEP_3              30206
#define IDS_PROGRESS_RDPLINK_STEP_3_0            30207
#define IDS_PROGRESS_REFRESH_STEP_0              30208
#define IDS_PROGRESS_REFRESH_STEP_1              30209
#define IDS_PROGRESS_REFRESH_STEP_2              30210
#define IDS_PROGRESS_REFRESH_USER_STEP_0         30211
#define IDS_PROGRESS_REFRESH_USER_STEP_1         30212
#define IDS_PROGRESS_WEBLOGON_STEP_0             30213
#define IDS_PROGRESS_WEBLOGON_STEP_1             30214

/* Logon failure reasons */
#define IDS_CONNECT_ERROR_2                      30300
// The last number in these names has gaps (there is no 11 or 17, and nothing between 30 and 40),
// while the ids run on without any. Reason 10 is 30303, reason 12 is 30304 and reason 18 is 30309,
// so no single sum leads from a reason to its id; each needs its own case.
#define IDS_CONNECT_ERROR_2_1_REASON             30301
#define IDS_CONNECT_ERROR_2_2_REASON             30302
#define IDS_CONNECT_ERROR_2_10_REASON            30303
#define IDS_CONNECT_ERROR_2_12_REASON            30304
#define IDS_CONNECT_ERROR_2_13_REASON            30305
#define IDS_CONNECT_ERROR_2_14_REASON            30306
#define IDS_CONNECT_ERROR_2_15_REASON            30307
#define IDS_CONNECT_ERROR_2_16_REASON            30308
#define IDS_CONNECT_ERROR_2_18_REASON            30309
#define IDS_CONNECT_ERROR_2_19_REASON            30310
#define IDS_CONNECT_ERROR_2_20_REASON            30311
#define IDS_CONNECT_ERROR_2_21_REASON            30312
#define IDS_CONNECT_ERROR_2_22_REASON            30313
#define IDS_CONNECT_ERROR_2_23_REASON            30314
#define IDS_CONNECT_ERROR_2_24_REASON            30315
#define IDS_CONNECT_ERROR_2_25_REASON            30316
#define IDS_CONNECT_ERROR_2_26_REASON            30317
#define IDS_CONNECT_ERROR_2_27_REASON            30318
#define IDS_CONNECT_ERROR_2_28_REASON            30319
#define IDS_CONNECT_ERROR_2_29_REASON            30320
#define IDS_CONNECT_ERROR_2_30_REASON            30321
#define IDS_CONNECT_ERROR_2_40_REASON            30322
// After 30 the suffixes jump to 40 while the ids continue, from 30321 to 30322. A reason between
// 31 and 39 has no text here, and adding one later means taking a number from 30328 on rather than
// one between these two lines.
#define IDS_CONNECT_ERROR_2_41_REASON            30323
#define IDS_CONNECT_ERROR_2_42_REASON            30324
#define IDS_CONNECT_ERROR_2_43_REASON            30325
#define IDS_CONNECT_ERROR_2_50_REASON            30326
// This name carries no second number, unlike the reasons above it, and it sorts last, so it closes
// the family at 30327. IDS_CONNECT_ERROR_2, without the REASON ending, is a separate text at
// 30300.
#define IDS_CONNECT_ERROR_2_REASON               30327

/* Application start failures */
#define IDS_STARTUPAPP_ERROR                     30400
// Unlike the heading text at 30400, the numbered reasons keep ids from two older ranges, around
// 10400 to 10500 and around 20200 to 20300. They are neither consecutive nor ascending (reason 3
// is 20324 and reason 4 is 10449), so they can only be used by name.
#define IDS_STARTUPAPP_ERROR_REASON_1            20261
#define IDS_STARTUPAPP_ERROR_REASON_2            20264
#define IDS_STARTUPAPP_ERROR_REASON_3            20324
#define IDS_STARTUPAPP_ERROR_REASON_4            10449
#define IDS_STARTUPAPP_ERROR_REASON_5            10537
// Reasons 6 to 9 have no id in this list. Reasons 10 to 14 are spaced by three, that is 20288 + 3
// * (n - 10), which gives 20300 for reason 14. The rule ends there: it would give 20303 for reason
// 15, whose id is 10475.
#define IDS_STARTUPAPP_ERROR_REASON_10           20288
#define IDS_STARTUPAPP_ERROR_REASON_11           20291
#define IDS_STARTUPAPP_ERROR_REASON_12           20294
#define IDS_STARTUPAPP_ERROR_REASON_13           20297
#define IDS_STARTUPAPP_ERROR_REASON_14           20300
#define IDS_STARTUPAPP_ERROR_REASON_15           10475

/* Browser messages */
#define IDS_ZNBROWSER_DELFP_FAIL                 30500
// Each outcome pair has the failure text first and the success text one higher, because FAIL sorts
// before SUCC: 30500 and 30501 here, 30502 and 30503 for DOWNPDFRD, 30525 and 30526 for
// REGISTERFP.
#define IDS_ZNBROWSER_DELFP_SUCC                 30501
#define IDS_ZNBROWSER_DOWNPDFRD_FAIL             30502
#define IDS_ZNBROWSER_DOWNPDFRD_SUCC             30503
// The codes 1006 and 1007 occur twice in this block, once as ERROR and once as INFO, with
// different ids: ERROR_1006 is 30504 and INFO_1006 is 30516. The code alone does not name a text;
// the kind has to be known as well.
#define IDS_ZNBROWSER_ERROR_1006                 30504
#define IDS_ZNBROWSER_ERROR_1007                 30505
#define IDS_ZNBROWSER_ERROR_2000                 30506
#define IDS_ZNBROWSER_ERROR_2001                 30507
#define IDS_ZNBROWSER_ERROR_2009                 30508
#define IDS_ZNBROWSER_ERROR_3001                 30509
#define IDS_ZNBROWSER_ERR_080819                 30510
// An id kept from the 10400 range in the middle of the block, so the next line goes on with 30511
// directly after 30510. It is not the same text as IDS_ILTRAY_CNTRTIMEOUT, which is 30804.
#define IDS_ZNBROWSER_ERR_CNTRTIMEOUT            10478
#define IDS_ZNBROWSER_FP_AUTH_FAIL               30511
#define IDS_ZNBROWSER_FP_REGI_FAIL               30512
#define IDS_ZNBROWSER_INFO_1000                  30513
// The codes 1004 to 1010 are consecutive and so are their ids, 30514 to 30520. The match ends at
// 1010: there is no 1011, and 1012 takes 30521, the number that 1011 would have had by that count.
#define IDS_ZNBROWSER_INFO_1004                  30514
#define IDS_ZNBROWSER_INFO_1005                  30515
#define IDS_ZNBROWSER_INFO_1006                  30516
#define IDS_ZNBROWSER_INFO_1007                  30517
#define IDS_ZNBROWSER_INFO_1008                  30518
#define IDS_ZNBROWSER_INFO_1009                  30519
#define IDS_ZNBROWSER_INFO_1010                  30520
#define IDS_ZNBROWSER_INFO_1012                  30521
#define IDS_ZNBROWSER_INFO_1100                  30522
#define IDS_ZNBROWSER_INFO_1101                  30523
#define IDS_ZNBROWSER_INFO_1201                  30524
#define IDS_ZNBROWSER_REGISTERFP_FAIL            30525
#define IDS_ZNBROWSER_REGISTERFP_SUCC            30526
#define IDS_ZNBROWSER_WARNING_001                30527
// The prefix here is WARN, while the line above uses WARNING, so a search for one spelling misses
// the other. It is also the last number taken in the block; 30529 to 30599 are free.
#define IDS_ZNBROWSER_WARN_10                    30528

/* Socket and client proxy errors */
#define IDS_ERROR_SOCKET                         30600
#define IDS_ERROR_SOCKET_CONNECT                 30601
#define IDS_ERROR_SOCKET_CONNECT_GATEWAY         30602
#define IDS_ERROR_SOCKET_RECV                    30603
#define IDS_ERROR_SOCKET_SEND                    30604
// The proxy ids keep their older numbers, which are three apart, and the names are sorted, so the
// numbers do not ascend: INIT (20267) and START (20270) come below CONNECT (20273) in value but
// after it in the list.
#define IDS_PROXY_ERROR_CONNECT                  20273
#define IDS_PROXY_ERROR_CONNECT_REASON_1         20276
// Reason 1 is 20276 and reason 2 is 20282, so the spacing of three skips 20279 here. That number
// has no name in this header, but it lies in a range whose ids were taken over from elsewhere, so
// it should not be treated as free.
#define IDS_PROXY_ERROR_CONNECT_REASON_2         20282
#define IDS_PROXY_ERROR_CONNECT_REASON_3         20285
#define IDS_PROXY_ERROR_INIT                     20267
#define IDS_PROXY_ERROR_START                    20270

/* Application browser window */
#define IDS_BROWSER_COLUMN_APPNAME               30700
#define IDS_BROWSER_COLUMN_DESCRIPTION           30701
#define IDS_BROWSER_COLUMN_MAC                   30702
#define IDS_BROWSER_COLUMN_USER                  30703
#define IDS_BROWSER_MENU_ABOUT                   30704
#define IDS_BROWSER_MENU_ADDFRIEND               30705
#define IDS_BROWSER_MENU_BACK                    30706
#define IDS_BROWSER_MENU_BACKTOPARENT            30707
#define IDS_BROWSER_MENU_DELFP                   30708
#define IDS_BROWSER_MENU_EXIT                    30709
#define IDS_BROWSER_MENU_ICON                    30710
#define IDS_BROWSER_MENU_LIST                    30711
#define IDS_BROWSER_MENU_MODIFYPWD               30712
#define IDS_BROWSER_MENU_NOTICE                  30713
#define IDS_BROWSER_MENU_OPENAPP                 30714
#define IDS_BROWSER_MENU_REFRESH                 30715
#define IDS_BROWSER_MENU_REGFP                   30716
#define IDS_BROWSER_MENU_REMOVEUSER              30717
#define IDS_BROWSER_MENU_REPORT                  30718
#define IDS_BROWSER_MENU_SMALLICON               30719
#define IDS_BROWSER_MENU_SNDONLINEINFO           30720
#define IDS_BROWSER_STATUSBAR_TEXT001            30721
#define IDS_BROWSER_STATUSBAR_TEXT002            30722
// From here the block goes on with texts named after dialogs and menus instead of IDS_BROWSER.
// They share the numbering, so the prefix does not tell which block an id belongs to.
#define IDS_DLGADDFRIEND_REPLY_BTNCANCEL         30723
#define IDS_DLGADDFRIEND_REPLY_BTNOK             30724
#define IDS_DLGUSERBROWSER_BTNCANCEL             30725
#define IDS_MENU_SHORTCUT_DESKTOP                30726
#define IDS_MENU_SHORTCUT_STARTMENU              30727
#define IDS_MENU_TASKBAR_HELP                    30728
#define IDS_MENU_TASKBAR_OPERATION               30729
#define IDS_MENU_TASKBAR_VIEW                    30730

/* Tray icon menu */
#define IDS_ILTRAY_ADDPRINTERDRIVER              30800
#define IDS_ILTRAY_ADVANCED_IMSETUP              30801
#define IDS_ILTRAY_ADVANCED_VPRINT               30802
#define IDS_ILTRAY_CANCELAUTOLOGON               30803
#define IDS_ILTRAY_CNTRTIMEOUT                   30804
#define IDS_ILTRAY_DISCONNECT                    30805
#define IDS_ILTRAY_EXIT                          30806
#define IDS_ILTRAY_FORECONNECT                   30807
#define IDS_ILTRAY_IM_L2S                        30808
#define IDS_ILTRAY_IM_S2L                        30809
#define IDS_ILTRAY_LOGOFF                        30810
#define IDS_ILTRAY_SETUP                         30811
#define IDS_ILTRAY_SHBROWSER                     30812
#define IDS_ILTRAY_SHLANGBAR                     30813
#define IDS_ILTRAY_TIP                           30814
// The tray texts end at 30815, which makes exactly sixteen. Windows stores string tables in
// bundles of sixteen, numbered id / 16 + 1, so 30800 to 30815 fill bundle 1926 completely and a
// further tray text would start bundle 1927.
#define IDS_ILTRAY_VPMONITOR                     30815

/* Connector set-up and proxy server dialogs */
#define IDS_BTN_DPS_TEST                         30900
// The four items count from zero, so item n is 30901 + n and item 3 is 30904. The next number is
// IDS_DLGCNTRSETUP_TITLE, so a fifth item could not follow on and would need its own case.
#define IDS_CMB_DPS_ITEM0                        30901
#define IDS_CMB_DPS_ITEM1                        30902
#define IDS_CMB_DPS_ITEM2                        30903
#define IDS_CMB_DPS_ITEM3                        30904
#define IDS_DLGCNTRSETUP_TITLE                   30905
#define IDS_DPS_TITLE                            30906
#define IDS_GRP_CNTRSETUP_RESOLUTION             30907
#define IDS_GRP_CNTRSETUP_TIMEOUT                30908
#define IDS_LAB_CNTRSETUP_DESC                   30909
#define IDS_LAB_CNTRSETUP_MSEL                   30910
#define IDS_LAB_CNTRSETUP_RES                    30911
#define IDS_LAB_DPS_ADDR                         30912
#define IDS_LAB_DPS_PORT                         30913
#define IDS_LAB_DPS_PWD                          30914
#define IDS_LAB_DPS_TYPE                         30915
#define IDS_LAB_DPS_USER                         30916
#define IDS_MB_DPS_ALERT_0                       30917
#define IDS_MB_DPS_ALERT_1                       30918
#define IDS_MB_DPS_INFO_0                        30919
#define IDS_MB_DPS_INFO_1                        30920
#define IDS_RDO_CNTRSETUP_BIGRES                 30921
#define IDS_RDO_CNTRSETUP_SMLRES                 30922
// Added at the end of the block, out of alphabetical order, so that no existing id had to move.
// This means the alerts are not consecutive: ALERT_0 + 2 is 30919, which is INFO_0, while ALERT_2
// is 30923.
#define IDS_MB_DPS_ALERT_2                       30923

/* Virtual printing */
#define IDS_DLGDEFPRINTER_CHK_INFO               31000
#define IDS_DLGDEFPRINTER_TITLE                  31001
#define IDS_DLGPDFRDSELECTOR_LAB_DESC            31002
#define IDS_DLGPDFRDSELECTOR_LAB_DESC2           31003
// This selector has three reader choices, 31004 to 31006, while the set-up dialog further down has
// its own texts for only two, 31012 and 31013. The ids are separate, so a change to a reader's
// wording has to be made in both places.
#define IDS_DLGPDFRDSELECTOR_RDO_ADOBE           31004
#define IDS_DLGPDFRDSELECTOR_RDO_FOXIT           31005
#define IDS_DLGPDFRDSELECTOR_RDO_SUMATRA         31006
#define IDS_DLGPDFRDSELECTOR_TITLE               31007
#define IDS_DLGPMS_INFO_1                        31008
#define IDS_DLGPMS_TITLE                         31009
#define IDS_DLGVPSETUP_BTN_DOWNPDFRD             31010
#define IDS_DLGVPSETUP_CHK_MANUALBIND            31011
#define IDS_DLGVPSETUP_PDFRD_ADOBE               31012
#define IDS_DLGVPSETUP_PDFRD_FOXIT               31013
#define IDS_DLGVPSETUP_TITLE                     31014
#define IDS_DLGVPSTATUS_TITLE                    31015
#define IDS_GRP_VPSETUP_BINDING                  31016
#define IDS_GRP_VPSETUP_DEFPDFRD                 31017
#define IDS_GRP_VPSETUP_PRINTMODE                31018
#define IDS_LAB_VPSETUP_DESC                     31019
#define IDS_PMS_BTN_SETUP                        31020
#define IDS_PMS_GRP_PAPERSIZE                    31021
#define IDS_PMS_GRP_RM                           31022
#define IDS_PMS_GRP_UF                           31023
#define IDS_PMS_INFO_UNKNOWNFORM                 31024
#define IDS_PMS_LAB_BOTTOM                       31025
#define IDS_PMS_LAB_HEIGHT                       31026
#define IDS_PMS_LAB_LEFT                         31027
#define IDS_PMS_LAB_RIGHT                        31028
#define IDS_PMS_LAB_TOP                          31029
#define IDS_PMS_LAB_UF_NAME                      31030
#define IDS_PMS_LAB_WIDTH                        31031
#define IDS_RDO_VPSETUP_DEFAULT                  31032
#define IDS_RDO_VPSETUP_PDF                      31033
#define IDS_VPSTATUS_LAB_DESC_COMPRESS           31034
#define IDS_VPSTATUS_LAB_DESC_START              31035
#define IDS_VPSTATUS_LAB_DESC_TRANSFER           31036
#define IDS_VPSTATUS_LAB_DOCNAME                 31037

/* Input method and key device */
#define IDS_CHK_IMSETUP_CLIPBOARD                31100
// From here to the end of the block the input method and the key device (IKEY) share one run of
// numbers. The IKEY texts at 31114 to 31117 are failure messages; the name of that way to log on
// is a different id, IDS_LOGONWAY_IKEY, in the logon block.
#define IDS_DLGIME_ACTIVE                        31101
#define IDS_DLGIME_MENU_R_DISABLELIM             31102
#define IDS_DLGIME_MENU_R_NORMAL                 31103
#define IDS_DLGIME_MENU_R_OSK                    31104
#define IDS_DLGIME_MENU_R_PERCEPTION             31105
#define IDS_DLGIME_MENU_R_SKIN_BLACK             31106
#define IDS_DLGIME_MENU_R_SKIN_BLUE              31107
#define IDS_DLGIME_MENU_R_SKIN_DEF               31108
#define IDS_DLGIME_MENU_R_SKIN_GREEN             31109
#define IDS_DLGIME_MENU_R_UPDSKIN                31110
#define IDS_DLGIMSETUP_TITLE                     31111
#define IDS_GRP_IMSETUP_HOTKEY                   31112
#define IDS_GRP_IMSETUP_OTHERS                   31113
#define IDS_IKEY_LOADUKLIBERR                    31114
#define IDS_IKEY_NOCOMPONENTS                    31115
#define IDS_IKEY_NODRIVER                        31116
#define IDS_IKEY_VALIDATEFAILED                  31117
#define IDS_LAB_IMSETUP_DESC                     31118
#define IDS_LAB_IMSETUP_DESC2_FAIL               31119
#define IDS_LAB_IMSETUP_DESC2_INPUTKEY           31120
#define IDS_LAB_IMSETUP_DESC2_SUCC               31121

/* File transfer */
#define IDS_CHOOSE_BTN_BROWSER                   31200
#define IDS_CHOOSE_FILE_CAPTION                  31201
#define IDS_CHOOSE_INFO_WARNING                  31202
#define IDS_CHOOSE_SAVE_PATH                     31203
#define IDS_CHOOSE_TYPE_DIR                      31204
#define IDS_CHOOSE_TYPE_FILE                     31205
#define IDS_FILE_CHOOSE_FAILED                   31206
#define IDS_FILE_DOWNLOAD_FAILED                 31207
#define IDS_FILE_DOWNLOAD_SUCCEED                31208
#define IDS_FILE_UPLOAD_FAILED                   31209
#define IDS_FILE_UPLOAD_SUCCEED                  31210
#define IDS_STC_CHOOSE_PATHF                     31211
#define IDS_STC_CHOOSE_TYPE                      31212
#define IDS_TRANSFER_RECEIVED                    31213
#define IDS_TRANSFER_SENT                        31214
// Another late addition: by name it would sort before RECEIVED, but it took the next free number,
// 31215, so that 31213 and 31214 kept their meaning for language libraries already built.
#define IDS_TRANSFER_OK                          31215

/* Password, fingerprint and data-card dialogs */
#define IDS_DLGCDC_EDT_DESC1                     31300
#define IDS_DLGCDC_EDT_DESC2                     31301
#define IDS_DLGCDC_EDT_DESC3                     31302
#define IDS_DLGDELFINGER_BTN_OK                  31303
#define IDS_DLGDELFINGER_CHK_FINGER1             31304
#define IDS_DLGDELFINGER_CHK_FINGER2             31305
#define IDS_DLGDELFINGER_CHK_FINGER3             31306
#define IDS_DLGDELFINGER_CHK_FINGER4             31307
#define IDS_DLGDELFINGER_CHK_FINGER5             31308
#define IDS_DLGDELFINGER_GRP_LH                  31309
#define IDS_DLGDELFINGER_GRP_RH                  31310
#define IDS_DLGDELFINGER_TITLE                   31311
#define IDS_DLG_MODIFYPWD                        31312
// The five messages are consecutive, so message n is 31312 + n and message 5 is 31317. The number
// after that is a field label, so a sixth message would have to be placed elsewhere.
#define IDS_MODIFYPWD_INFO_1                     31313
#define IDS_MODIFYPWD_INFO_2                     31314
#define IDS_MODIFYPWD_INFO_3                     31315
#define IDS_MODIFYPWD_INFO_4                     31316
#define IDS_MODIFYPWD_INFO_5                     31317
#define IDS_MODIFYPWD_LAB_NEWPWD                 31318
#define IDS_MODIFYPWD_LAB_NEWPWD2                31319
#define IDS_MODIFYPWD_LAB_OLDPWD                 31320
// This id does not continue the block, where 31321 would have been next, but starts at 32200. When
// looking for a free number, search the whole header for it, because the heading above a line does
// not fix its range.
#define IDS_MODIFYPWD_MUST_CHANGE                32200

// the screen viewer of remote assistance
#define IDS_REMOTEDESKTOP_TITLE                  32300

#endif
