// Alone in its file: a library built as another build links another definition instead.
#include "platform/db/state_build.h"

#include "platform/db/state_build_id.h"

namespace platform::db {

const char* stateBuild() { return EW_DB_STATE_BUILD; }

}  // namespace platform::db
