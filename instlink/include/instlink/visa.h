/* The entry points of libinstlink.so, the VISA library clients link against.
 * Compiles as C99 and as C++. Every standard VISA function is exported; the
 * ones instlink has no use for answer VI_ERROR_NIMPL_OPER (the viPeek and
 * viPoke functions, which return nothing, do nothing). */
#ifndef INSTLINK_VISA_H
#define INSTLINK_VISA_H

#include "instlink/visa_types.h"

#if defined(INSTLINK_BUILD) && defined(__cplusplus)
#define INSTLINK_API extern "C" __attribute__((visibility("default")))
#else
#define INSTLINK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Resource manager, sessions, resources. */
INSTLINK_API ViStatus viOpenDefaultRM(ViPSession vi);
/* The older name of viOpenDefaultRM. */
INSTLINK_API ViStatus viGetDefaultRM(ViPSession vi);
/* "TCPIP[board]::host::port::SOCKET", optionally followed by a registered
 * suffix ("::NFM", "::SAM") that hands the session to an extension library.
 * The open time-out bounds the connect of a socket session and the open
 * handshake of an extension session; 0 gives a socket session 2000 ms and an
 * extension session 5000 ms. The access mode is not used. */
INSTLINK_API ViStatus viOpen(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeoutMs, ViPSession vi);
INSTLINK_API ViStatus viClose(ViObject vi);
/* There is nothing to find: VI_ERROR_RSRC_NFOUND with *retCount 0. */
INSTLINK_API ViStatus viFindRsrc(ViSession rm, ViConstString expr, ViPFindList findList, ViPUInt32 retCount,
                                 ViChar desc[]);
INSTLINK_API ViStatus viFindNext(ViFindList findList, ViChar desc[]);
/* Interface type VI_INTF_TCPIP and the board number of any resource viOpen
 * takes; viParseRsrcEx also gives the class "SOCKET", the expanded name
 * ("TCPIP0::host::port::SOCKET" with the suffix kept) and an empty alias, each
 * into a buffer of VI_FIND_BUFLEN characters. */
INSTLINK_API ViStatus viParseRsrc(ViSession rm, ViConstRsrc name, ViPUInt16 intfType, ViPUInt16 intfNum);
INSTLINK_API ViStatus viParseRsrcEx(ViSession rm, ViConstRsrc name, ViPUInt16 intfType, ViPUInt16 intfNum,
                                    ViChar rsrcClass[], ViChar expandedName[], ViChar aliasIfExists[]);

/* Attributes. */
INSTLINK_API ViStatus viSetAttribute(ViObject vi, ViAttr attr, ViAttrState value);
INSTLINK_API ViStatus viGetAttribute(ViObject vi, ViAttr attr, void* value);
/* desc must hold 256 characters. */
INSTLINK_API ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]);
INSTLINK_API ViStatus viTerminate(ViObject vi, ViUInt16 degree, ViJobId jobId);
INSTLINK_API ViStatus viLock(ViSession vi, ViAccessMode lockType, ViUInt32 timeoutMs, ViConstString requestedKey,
                             ViChar accessKey[]);
INSTLINK_API ViStatus viUnlock(ViSession vi);

/* Events: no session has any. Disabling and discarding succeed, enabling is
 * VI_ERROR_INV_EVENT, waiting VI_ERROR_NENABLED. */
INSTLINK_API ViStatus viEnableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism, ViEventFilter context);
INSTLINK_API ViStatus viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism);
INSTLINK_API ViStatus viDiscardEvents(ViSession vi, ViEventType eventType, ViUInt16 mechanism);
INSTLINK_API ViStatus viWaitOnEvent(ViSession vi, ViEventType inEventType, ViUInt32 timeoutMs,
                                    ViPEventType outEventType, ViPEvent outContext);
INSTLINK_API ViStatus viInstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle);
INSTLINK_API ViStatus viUninstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle);

/* Basic I/O. */
INSTLINK_API ViStatus viRead(ViSession vi, ViBuf buf, ViUInt32 count, ViPUInt32 retCount);
INSTLINK_API ViStatus viReadAsync(ViSession vi, ViBuf buf, ViUInt32 count, ViPJobId jobId);
INSTLINK_API ViStatus viReadToFile(ViSession vi, ViConstString fileName, ViUInt32 count, ViPUInt32 retCount);
INSTLINK_API ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 retCount);
INSTLINK_API ViStatus viWriteAsync(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPJobId jobId);
INSTLINK_API ViStatus viWriteFromFile(ViSession vi, ViConstString fileName, ViUInt32 count, ViPUInt32 retCount);
INSTLINK_API ViStatus viAssertTrigger(ViSession vi, ViUInt16 protocol);
/* The status byte: an instrument session ("::NFM", "::SAM") answers "*STB?";
 * a plain socket is VI_ERROR_NSUP_OPER. */
INSTLINK_API ViStatus viReadSTB(ViSession vi, ViPUInt16 status);
INSTLINK_API ViStatus viClear(ViSession vi);

/* Formatted and buffered I/O. */
INSTLINK_API ViStatus viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size);
INSTLINK_API ViStatus viFlush(ViSession vi, ViUInt16 mask);
/* The same as viWrite and viRead: instlink keeps no formatted-I/O buffer. */
INSTLINK_API ViStatus viBufWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 retCount);
INSTLINK_API ViStatus viBufRead(ViSession vi, ViBuf buf, ViUInt32 count, ViPUInt32 retCount);
/* Conversions: %s %c %d %i %u %x %X %ld ... %f %lf %e %g and %%; other text is sent as it stands. */
INSTLINK_API ViStatus viPrintf(ViSession vi, ViConstString writeFmt, ...);
INSTLINK_API ViStatus viVPrintf(ViSession vi, ViConstString writeFmt, ViVAList params);
/* Formatting into a buffer of unknown size is not offered: VI_ERROR_NIMPL_OPER. */
INSTLINK_API ViStatus viSPrintf(ViSession vi, ViBuf buf, ViConstString writeFmt, ...);
INSTLINK_API ViStatus viVSPrintf(ViSession vi, ViBuf buf, ViConstString writeFmt, ViVAList parms);
INSTLINK_API ViStatus viScanf(ViSession vi, ViConstString readFmt, ...);
INSTLINK_API ViStatus viVScanf(ViSession vi, ViConstString readFmt, ViVAList arglist);
INSTLINK_API ViStatus viSScanf(ViSession vi, ViConstBuf buf, ViConstString readFmt, ...);
INSTLINK_API ViStatus viVSScanf(ViSession vi, ViConstBuf buf, ViConstString readFmt, ViVAList arglist);
/* Writes as viPrintf, then reads with readFmt "%T": one whole response up to
 * and including the termination character, NUL-terminated, into a char
 * buffer of at least VI_QUERYF_BUFFER_BYTES (4096) bytes; a longer response
 * is cut there. */
INSTLINK_API ViStatus viQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ...);
INSTLINK_API ViStatus viVQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ViVAList params);

/* Memory and register access, triggers, bus control: not implemented. */
INSTLINK_API ViStatus viIn8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt8 val8);
INSTLINK_API ViStatus viIn16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt16 val16);
INSTLINK_API ViStatus viIn32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt32 val32);
INSTLINK_API ViStatus viIn64(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt64 val64);
INSTLINK_API ViStatus viIn8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt8 val8);
INSTLINK_API ViStatus viIn16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt16 val16);
INSTLINK_API ViStatus viIn32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt32 val32);
INSTLINK_API ViStatus viIn64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt64 val64);
INSTLINK_API ViStatus viOut8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt8 val8);
INSTLINK_API ViStatus viOut16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt16 val16);
INSTLINK_API ViStatus viOut32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt32 val32);
INSTLINK_API ViStatus viOut64(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt64 val64);
INSTLINK_API ViStatus viOut8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt8 val8);
INSTLINK_API ViStatus viOut16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt16 val16);
INSTLINK_API ViStatus viOut32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt32 val32);
INSTLINK_API ViStatus viOut64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt64 val64);
INSTLINK_API ViStatus viMoveIn8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt8 buf8);
INSTLINK_API ViStatus viMoveIn16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt16 buf16);
INSTLINK_API ViStatus viMoveIn32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt32 buf32);
INSTLINK_API ViStatus viMoveIn64(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt64 buf64);
INSTLINK_API ViStatus viMoveIn8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViAUInt8 buf8);
INSTLINK_API ViStatus viMoveIn16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                   ViAUInt16 buf16);
INSTLINK_API ViStatus viMoveIn32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                   ViAUInt32 buf32);
INSTLINK_API ViStatus viMoveIn64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                   ViAUInt64 buf64);
INSTLINK_API ViStatus viMoveOut8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt8 buf8);
INSTLINK_API ViStatus viMoveOut16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt16 buf16);
INSTLINK_API ViStatus viMoveOut32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt32 buf32);
INSTLINK_API ViStatus viMoveOut64(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt64 buf64);
INSTLINK_API ViStatus viMoveOut8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                   ViAUInt8 buf8);
INSTLINK_API ViStatus viMoveOut16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                    ViAUInt16 buf16);
INSTLINK_API ViStatus viMoveOut32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                    ViAUInt32 buf32);
INSTLINK_API ViStatus viMoveOut64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                    ViAUInt64 buf64);
INSTLINK_API ViStatus viMove(ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth,
                             ViUInt16 destSpace, ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize length);
INSTLINK_API ViStatus viMoveAsync(ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth,
                                  ViUInt16 destSpace, ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize length,
                                  ViPJobId jobId);
INSTLINK_API ViStatus viMoveEx(ViSession vi, ViUInt16 srcSpace, ViBusAddress64 srcOffset, ViUInt16 srcWidth,
                               ViUInt16 destSpace, ViBusAddress64 destOffset, ViUInt16 destWidth, ViBusSize length);
INSTLINK_API ViStatus viMoveAsyncEx(ViSession vi, ViUInt16 srcSpace, ViBusAddress64 srcOffset, ViUInt16 srcWidth,
                                    ViUInt16 destSpace, ViBusAddress64 destOffset, ViUInt16 destWidth, ViBusSize length,
                                    ViPJobId jobId);
INSTLINK_API ViStatus viMapAddress(ViSession vi, ViUInt16 mapSpace, ViBusAddress mapOffset, ViBusSize mapSize,
                                   ViBoolean access, ViAddr suggested, ViPAddr address);
INSTLINK_API ViStatus viMapAddressEx(ViSession vi, ViUInt16 mapSpace, ViBusAddress64 mapOffset, ViBusSize mapSize,
                                     ViBoolean access, ViAddr suggested, ViPAddr address);
INSTLINK_API ViStatus viUnmapAddress(ViSession vi);
INSTLINK_API void viPeek8(ViSession vi, ViAddr address, ViPUInt8 val8);
INSTLINK_API void viPeek16(ViSession vi, ViAddr address, ViPUInt16 val16);
INSTLINK_API void viPeek32(ViSession vi, ViAddr address, ViPUInt32 val32);
INSTLINK_API void viPeek64(ViSession vi, ViAddr address, ViPUInt64 val64);
INSTLINK_API void viPoke8(ViSession vi, ViAddr address, ViUInt8 val8);
INSTLINK_API void viPoke16(ViSession vi, ViAddr address, ViUInt16 val16);
INSTLINK_API void viPoke32(ViSession vi, ViAddr address, ViUInt32 val32);
INSTLINK_API void viPoke64(ViSession vi, ViAddr address, ViUInt64 val64);
INSTLINK_API ViStatus viMemAlloc(ViSession vi, ViBusSize size, ViPBusAddress offset);
INSTLINK_API ViStatus viMemAllocEx(ViSession vi, ViBusSize size, ViPBusAddress64 offset);
INSTLINK_API ViStatus viMemFree(ViSession vi, ViBusAddress offset);
INSTLINK_API ViStatus viMemFreeEx(ViSession vi, ViBusAddress64 offset);
INSTLINK_API ViStatus viAssertUtilSignal(ViSession vi, ViUInt16 line);
INSTLINK_API ViStatus viAssertIntrSignal(ViSession vi, ViInt16 mode, ViUInt32 statusId);
INSTLINK_API ViStatus viMapTrigger(ViSession vi, ViInt16 trigSrc, ViInt16 trigDest, ViUInt16 mode);
INSTLINK_API ViStatus viUnmapTrigger(ViSession vi, ViInt16 trigSrc, ViInt16 trigDest);
INSTLINK_API ViStatus viGpibControlREN(ViSession vi, ViUInt16 mode);
INSTLINK_API ViStatus viGpibControlATN(ViSession vi, ViUInt16 mode);
INSTLINK_API ViStatus viGpibSendIFC(ViSession vi);
INSTLINK_API ViStatus viGpibCommand(ViSession vi, ViConstBuf cmd, ViUInt32 count, ViPUInt32 retCount);
INSTLINK_API ViStatus viGpibPassControl(ViSession vi, ViUInt16 primAddr, ViUInt16 secAddr);
INSTLINK_API ViStatus viVxiCommandQuery(ViSession vi, ViUInt16 mode, ViUInt32 cmd, ViPUInt32 response);
INSTLINK_API ViStatus viUsbControlOut(ViSession vi, ViInt16 bmRequestType, ViInt16 bRequest, ViUInt16 wValue,
                                      ViUInt16 wIndex, ViUInt16 wLength, ViConstBuf buf);
INSTLINK_API ViStatus viUsbControlIn(ViSession vi, ViInt16 bmRequestType, ViInt16 bRequest, ViUInt16 wValue,
                                     ViUInt16 wIndex, ViUInt16 wLength, ViBuf buf, ViPUInt16 retCnt);

/* Not VISA: registers a further extension library for resource strings that
 * end in `suffix` ("::NFM" style), loaded from instlink's own folder. */
INSTLINK_API ViStatus instlinkRegisterExtension(const char* suffix, const char* fileName);

/* Not VISA: viOpen as an extension library calls it (instlink_api's binding
 * does) for the resource it serves its client session from. A lock asked for
 * here keeps every session that is not an extension's away from the
 * resource, but not the extensions' sessions from each other: each of them
 * works for a client session that holds locks of its own. */
INSTLINK_API ViStatus instlinkOpenForExtension(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeoutMs,
                                               ViPSession vi);

#ifdef __cplusplus
}
#endif

#endif /* INSTLINK_VISA_H */
