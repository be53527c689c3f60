#pragma once
#define IDD_RDP_DIALOG 137
#define IDI_CONNECTOR 66
// Shows what the connector holds (never the password), for support staff and the tests.
#define IDC_CONNECTOR_STATE 1371
