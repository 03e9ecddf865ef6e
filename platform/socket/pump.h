#pragma once
// One pass of a wait: runs pending events once, blocking until at least one is there, so that a
// polling wait does not spin the processor.
namespace platform::socket {

void pumpOnce();

}  // namespace platform::socket
