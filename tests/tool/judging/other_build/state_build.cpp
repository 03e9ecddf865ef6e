// The database state's identifier of another build, for a stand-in built as one: linked before
// the platform library, it takes the place of the identifier there.
#include "platform/db/state_build.h"

namespace platform::db {

const char* stateBuild() { return "another build"; }

}  // namespace platform::db
