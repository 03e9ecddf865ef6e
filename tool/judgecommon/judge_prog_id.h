#pragma once
// The name the judge component is created by, which the tool asks for and the stand-in answers
// to (without regard to letter case). Nothing here can fail.
namespace judging {

inline constexpr const char* kJudgeProgId = "voderav.judge";

}  // namespace judging
