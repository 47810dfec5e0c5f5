// The server's thread and lock classes are the shared ones of common/threading.
#pragma once

#include "threading/ThreadObject.h"

namespace vinstr {
using threading::CSafeObject;
using threading::CThreadObject;
}  // namespace vinstr
