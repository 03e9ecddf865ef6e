#pragma once
// The pages of the exam platform's web server that both programs use, each appended to a base
// address: the web server's (client.ini initInfo server, or the updater's lcWEB/gcweb) unless
// its comment names another. Plain text; nothing here can fail.
namespace common::pages {

// The maintenance tool.
inline constexpr char kAllWsNo[] = "/InteractData/XmlGetAllWsNo.aspx";
inline constexpr char kUpFile[] = "/InteractData/upfile.aspx";
inline constexpr char kChangeWsNo[] = "/InteractData/XmlChangeWsNo.aspx";
inline constexpr char kCheckTestQx[] = "/InteractData/XmlCheckTestQx.aspx";
inline constexpr char kExamSeting[] = "/InteractData/XmlGetExamSeting.aspx";
inline constexpr char kLocalServerInfo[] = "/InteractData/XmlGetLocalServerInfo.aspx";
inline constexpr char kResultByHard[] = "/InteractData/XmlResultByHard.aspx";
inline constexpr char kResult2[] = "/InteractData/Xmlresult2.aspx";
inline constexpr char kProblemData[] = "/recfile2.ashx";
// On the hand-in server: appended to the serverUrl that kLocalServerInfo's reply names.
inline constexpr char kHandInFile[] = "/recfile.ashx";

// The updater.
inline constexpr char kCheckServerStatus[] = "/xmlRequest/XmlCheckServerStatus.aspx";
inline constexpr char kSendServerName[] = "/InteractData/Xmlsendservername.aspx";
inline constexpr char kClientVersion[] = "/xmlRequest/Xmlclientversion.aspx";
// The update package, fetched with HEAD and ranged GET.
inline constexpr char kUpdatePackage[] = "/uploads/soft/setup.rar";

}  // namespace common::pages
