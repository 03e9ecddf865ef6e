#pragma once
// Resetting the platform layout's client for another exam project: empties the exam content
// tables and blanks the project keys of client.ini, then reports with a box.
namespace shell {

void ResetClient();

}  // namespace shell
