#pragma once
// The build of the database state's code (handle_cache.h): an identifier that changes whenever
// the code that makes up or works on the state changes, made at build time from its sources.
// It is part of the text a library of this code must match to adopt the program's state.
namespace platform::db {

const char* stateBuild();

}  // namespace platform::db
