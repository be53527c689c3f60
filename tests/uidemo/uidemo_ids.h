/*
 * Resource ID of the dialog template that TabsWindow runs on.
 */
#pragma once
#define IDD_UIDEMO_TABS 5200
