// The instrument object of one session: the generic device plus the SCPI
// engine, the receiver link and the instrument model.
#pragma once

#include "GenericDevice.h"

namespace vinstr {

class CDevice : public CGenericDevice {
public:
    CDevice(CMessageRing& input, CMessageRing& output);
    ~CDevice() override;
    const char* GetName() const override { return "CDevice"; }
    void ExecuteLine(const char* line, std::size_t length) override;
    void Shutdown() override;
};

}  // namespace vinstr
