// Command numbers of the platform server protocol. Names from eCmdLogon to eCmdVersionRep are
// the system's; the commands it leaves unnamed carry their number in ours.
#pragma once
#include <cstdint>

namespace zncore::protocol {

enum cmd : std::uint16_t {
  eCmdLogon = 27,
  eCmdRefreshApps = 28,
  eCmdLogonRep = 29,
  eCmdRefreshAppsRep = 30,
  eCmdGetIcon = 31,
  eCmdIconFile = 32,
  eCmdIconEnd = 33,
  eCmdStartApp = 34,
  eCmdStartAppRep = 35,
  eCmdGetOnlineUsers = 48,
  eCmdOnlineUsers = 49,
  eCmdGetFile = 100,
  eCmdFile = 101,
  eCmdUpdateDone = 102,
  eCmdModifyPwd = 106,
  eCmdModifyPwdFail = 107,
  eCmdModifyPwdSucc = 108,
  eCmdWebLogon = 109,
  eCmdWebLogonRep = 110,
  eCmdHeartbeat = 111,
  eCmdLogoff = 112,
  eCmdMessage113 = 113,
  eCmdAssistRequest = 114,
  eCmdAssistAnswer = 115,
  eCmdMessage116 = 116,
  eCmdMessage117 = 117,
  eCmdMessage118 = 118,
  eCmdMessage119 = 119,
  eCmdMessage120 = 120,
  eCmdMessage121 = 121,
  eCmdMessage122 = 122,
  eCmdIconFile123 = 123,  // same record as eCmdIconFile
  eCmdConnectorNotice = 124,
  eCmdGatewayHello = 125,
  eCmdSecurityMode = 126,
  eCmdScreenStart = 127,
  eCmdScreenUpdate = 128,  // delivered synchronously by the receive thread
  eCmdGetNotices = 129,
  eCmdNotices = 130,
  eCmdForceLogoff = 134,
  eCmdSendPrintData = 135,
  eCmdDownPdfRd = 136,
  eCmdDownPdfRdList = 137,
  eCmdDownPdfRdFile = 138,
  eCmdDownPdfRdSucc = 139,
  eCmdDownPdfRdFail = 140,
  eCmdPrintStatus = 141,
  eCmdDownloadFile = 142,
  eCmdUploadFile = 143,
  eCmdProxyCall = 144,
  eCmdProxyCallRep = 145,
  eCmdFingerAuth = 146,
  eCmdFingerAuthRep = 147,
  eCmdFingerRegister = 148,
  eCmdFingerRegisterRep = 149,
  eCmdCountdownClose = 150,
  eCmdDelFinger = 153,
  eCmdDelFingerRep = 154,
  eCmdUploadResult = 155,
  eCmdForceLogoff160 = 160,  // same as eCmdForceLogoff; the send path ends the client after it
  eCmdVersion = 200,
  eCmdVersionRep = 201,
};

}  // namespace zncore::protocol
