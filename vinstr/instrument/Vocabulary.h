// The instrument's command tree: the vocabulary both personalities answer to.
#pragma once

#include "SCPI_core/CommandTree.h"

namespace vinstr::scpi {

// The seven levels of the tree, level 0 first. Its handlers expect the
// instrument's own device (CDevice) behind the executor's.
CommandTree Levels();

}  // namespace vinstr::scpi
