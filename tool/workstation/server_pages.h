#pragma once
// The web server's pages that the workstation change and the problem report use, appended to
// the base address in client.ini (initInfo, server).
namespace workstation::pages {

inline constexpr char kAllWsNo[] = "/InteractData/XmlGetAllWsNo.aspx";
inline constexpr char kUpFile[] = "/InteractData/upfile.aspx";
inline constexpr char kChangeWsNo[] = "/InteractData/XmlChangeWsNo.aspx";
inline constexpr char kProblemData[] = "/recfile2.ashx";

}  // namespace workstation::pages
