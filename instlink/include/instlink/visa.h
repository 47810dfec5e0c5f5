// The entry points of libinstlink.so, the VISA library clients link against.
#pragma once

#include "instlink/visa_types.h"

#if defined(INSTLINK_BUILD)
#define INSTLINK_API extern "C" __attribute__((visibility("default")))
#else
#define INSTLINK_API extern "C"
#endif

// The entry points of libinstlink.so.
INSTLINK_API ViStatus viOpenDefaultRM(ViPSession vi);
INSTLINK_API ViStatus viOpen(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeoutMs, ViPSession vi);
INSTLINK_API ViStatus viClose(ViObject vi);
INSTLINK_API ViStatus viRead(ViSession vi, ViBuf buf, ViUInt32 count, ViPUInt32 retCount);
INSTLINK_API ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 retCount);
INSTLINK_API ViStatus viClear(ViSession vi);
INSTLINK_API ViStatus viSetAttribute(ViObject vi, ViAttr attr, ViAttrState value);
INSTLINK_API ViStatus viGetAttribute(ViObject vi, ViAttr attr, void* value);
INSTLINK_API ViStatus viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size);
// desc must hold 256 characters.
INSTLINK_API ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]);
// Conversions: %s %c %d %i %u %x %X %ld ... %f %lf %e %g and %%; other text is sent as it stands.
INSTLINK_API ViStatus viPrintf(ViSession vi, ViConstString writeFmt, ...);
// Writes as viPrintf, then reads with readFmt "%T": one whole response up to and
// including the termination character, NUL-terminated, into a char buffer of
// at least kQueryfBufferBytes (4096) bytes; a longer response is cut there.
INSTLINK_API ViStatus viQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ...);

// Not VISA: registers a further extension library for resource strings that
// end in `suffix` ("::NFM" style), loaded from instlink's own folder.
INSTLINK_API ViStatus instlinkRegisterExtension(const char* suffix, const char* fileName);
