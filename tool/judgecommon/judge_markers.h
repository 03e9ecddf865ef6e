#pragma once
// What the judge component leaves in rst_asw when a judgement went wrong (UTF-8), which the tool
// looks for. Nothing here can fail.
namespace judging::markers {

inline constexpr char kUnparsed[] = "解析失败";
inline constexpr char kCannotCreate[] = "无法创建";
inline constexpr char kCannotOpen[] = "无法打开";
inline constexpr char kJudgingFailed[] = "评分过程出错";

}  // namespace judging::markers
