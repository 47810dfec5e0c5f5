// The device as the executor sees it. The executor hands it to the handler
// of every command it runs (each handler knows the instrument behind it) and
// first tells it which node that handler serves, so that the handler can
// answer with the node's keywords. The instrument implements it.
#pragma once

#include "SCPI_core/CommandTree.h"

namespace vinstr::scpi {

class IScpiDevice {
public:
    virtual ~IScpiDevice() = default;
    // Called on the executing thread just before the node's handler runs.
    virtual void SetCurrentNode(const sTreeNode* node) = 0;
};

}  // namespace vinstr::scpi
