// Which shared libraries the test's own process has loaded.
#pragma once

namespace testing_support {

// Whether a shared library whose path holds name is in this process.
bool LibraryLoaded(const char* name);

}  // namespace testing_support
