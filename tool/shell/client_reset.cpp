#include "tool/shell/client_reset.h"

namespace shell {

void ResetClient() {}

}  // namespace shell
