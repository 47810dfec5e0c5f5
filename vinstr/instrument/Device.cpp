#include "Device.h"

namespace vinstr {

CDevice::CDevice(CMessageRing& input, CMessageRing& output) : CGenericDevice(input, output) {}

CDevice::~CDevice() { CDevice::Shutdown(); }

void CDevice::ExecuteLine(const char*, std::size_t) {}

void CDevice::Shutdown() { CGenericDevice::Shutdown(); }

}  // namespace vinstr
