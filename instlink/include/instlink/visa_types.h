/* Our own declarations of the VISA types, status codes, attributes and
 * constants that instlink serves. Written for this project from the VISA
 * conventions; the values are those of the VISA standard. Compiles as C99
 * and as C++. */
#ifndef INSTLINK_VISA_TYPES_H
#define INSTLINK_VISA_TYPES_H

#include <stdarg.h>
#include <stdint.h>

typedef uint8_t ViUInt8;
typedef int8_t ViInt8;
typedef uint16_t ViUInt16;
typedef int16_t ViInt16;
typedef uint32_t ViUInt32;
typedef int32_t ViInt32;
typedef uint64_t ViUInt64;
typedef int64_t ViInt64;
typedef uint16_t ViBoolean;
typedef char ViChar;
typedef unsigned char ViByte;
typedef ViInt32 ViStatus;
typedef ViUInt32 ViObject;
typedef ViObject ViSession;
typedef ViUInt32 ViAttr;
typedef ViUInt64 ViAttrState;
typedef ViUInt32 ViAccessMode;
typedef ViUInt32 ViVersion;
typedef ViUInt32 ViEventType;
typedef ViObject ViEvent;
typedef ViUInt32 ViEventFilter;
typedef ViObject ViFindList;
typedef ViUInt32 ViJobId;
typedef void* ViAddr;
typedef ViUInt64 ViBusAddress64;
/* Bus addresses and sizes are as wide as a pointer. */
#if UINTPTR_MAX > 0xFFFFFFFFu
typedef ViUInt64 ViBusAddress;
typedef ViUInt64 ViBusSize;
#else
typedef ViUInt32 ViBusAddress;
typedef ViUInt32 ViBusSize;
#endif
typedef unsigned char* ViBuf;
typedef unsigned char* ViPBuf;
typedef const unsigned char* ViConstBuf;
typedef char* ViString;
typedef const char* ViConstString;
typedef char* ViRsrc;
typedef const char* ViConstRsrc;
typedef char* ViKeyId;
typedef ViChar* ViAChar;
typedef va_list ViVAList;

typedef ViUInt8* ViPUInt8;
typedef ViUInt16* ViPUInt16;
typedef ViUInt32* ViPUInt32;
typedef ViUInt64* ViPUInt64;
typedef ViUInt8* ViAUInt8;
typedef ViUInt16* ViAUInt16;
typedef ViUInt32* ViAUInt32;
typedef ViUInt64* ViAUInt64;
typedef ViSession* ViPSession;
typedef ViEventType* ViPEventType;
typedef ViEvent* ViPEvent;
typedef ViFindList* ViPFindList;
typedef ViJobId* ViPJobId;
typedef ViAddr* ViPAddr;
typedef ViBusAddress* ViPBusAddress;
typedef ViBusAddress64* ViPBusAddress64;

/* An event handler (instlink has no events to call one for). */
typedef ViStatus (*ViHndlr)(ViSession vi, ViEventType eventType, ViEvent event, ViAddr userHandle);

#define VI_NULL 0
#define VI_TRUE 1
#define VI_FALSE 0
#define VI_TMO_IMMEDIATE 0u
#define VI_TMO_INFINITE 0xFFFFFFFFu
#define VI_NO_LOCK 0u
#define VI_EXCLUSIVE_LOCK 1u
#define VI_SHARED_LOCK 2u
#define VI_LOAD_CONFIG 4u
/* viSetBuf and viFlush masks. */
#define VI_READ_BUF 1u
#define VI_WRITE_BUF 2u
#define VI_READ_BUF_DISCARD 4u
#define VI_WRITE_BUF_DISCARD 8u
#define VI_IO_IN_BUF 16u
#define VI_IO_OUT_BUF 32u
#define VI_IO_IN_BUF_DISCARD 64u
#define VI_IO_OUT_BUF_DISCARD 128u
/* Buffer operation modes (VI_ATTR_RD_BUF_OPER_MODE, VI_ATTR_WR_BUF_OPER_MODE). */
#define VI_FLUSH_ON_ACCESS 1u
#define VI_FLUSH_WHEN_FULL 2u
#define VI_FLUSH_DISABLE 3u
/* I/O protocols (VI_ATTR_IO_PROT). */
#define VI_PROT_NORMAL 1u
#define VI_PROT_4882_STRS 4u
/* The longest access key viLock hands out, with its terminating zero. */
#define VI_KEY_BUFLEN 256
/* Every character buffer a resource name or description goes into. */
#define VI_FIND_BUFLEN 256
/* Interface types of the resource-name grammar; instlink serves TCPIP. */
#define VI_INTF_GPIB 1
#define VI_INTF_VXI 2
#define VI_INTF_GPIB_VXI 3
#define VI_INTF_ASRL 4
#define VI_INTF_PXI 5
#define VI_INTF_TCPIP 6
#define VI_INTF_USB 7
/* Event types and mechanisms (instlink serves no events). */
#define VI_ALL_ENABLED_EVENTS 0x3FFF7FFFu
#define VI_QUEUE 1u
#define VI_HNDLR 2u
#define VI_SUSPEND_HNDLR 4u
#define VI_ALL_MECH 0xFFFFu

/* Attributes. */
#define VI_ATTR_RSRC_CLASS 0xBFFF0001u        /* ViChar[256]: "SOCKET" */
#define VI_ATTR_RSRC_NAME 0xBFFF0002u         /* ViChar[256]: the expanded resource name */
#define VI_ATTR_RSRC_IMPL_VERSION 0x3FFF0003u /* ViVersion: instlink's version */
#define VI_ATTR_TERMCHAR 0x3FFF0018u          /* ViUInt8 */
#define VI_ATTR_TMO_VALUE 0x3FFF001Au         /* ViUInt32, milliseconds */
#define VI_ATTR_TERMCHAR_EN 0x3FFF0038u       /* ViBoolean */
#define VI_ATTR_RSRC_SPEC_VERSION 0x3FFF0170u /* ViVersion: the VISA version the calls follow */
#define VI_ATTR_INTF_TYPE 0x3FFF0171u         /* ViUInt16: VI_INTF_TCPIP */
#define VI_ATTR_RSRC_MANF_NAME 0xBFFF0174u    /* ViChar[256] */
#define VI_ATTR_INTF_NUM 0x3FFF0176u          /* ViUInt16: the board number */
#define VI_ATTR_TCPIP_ADDR 0xBFFF0195u        /* ViChar[256]: the host as given */
#define VI_ATTR_TCPIP_HOSTNAME 0xBFFF0196u    /* ViChar[256]: the host as given */
#define VI_ATTR_TCPIP_PORT 0x3FFF0197u        /* ViUInt16 */

/* Session attributes of socket sessions (instlink/src/attributes.cpp). */
#define VI_ATTR_RSRC_LOCK_STATE 0x3FFF0004u  /* ViAccessMode: VI_NO_LOCK, VI_EXCLUSIVE_LOCK, VI_SHARED_LOCK */
#define VI_ATTR_MAX_QUEUE_LENGTH 0x3FFF0005u /* ViUInt32 */
#define VI_ATTR_USER_DATA_32 0x3FFF0007u     /* ViUInt32 */
#define VI_ATTR_USER_DATA_64 0x3FFF000Au     /* ViUInt64 */
#if UINTPTR_MAX > 0xFFFFFFFFu
#define VI_ATTR_USER_DATA VI_ATTR_USER_DATA_64
#else
#define VI_ATTR_USER_DATA VI_ATTR_USER_DATA_32
#endif
#define VI_ATTR_SEND_END_EN 0x3FFF0016u      /* ViBoolean */
#define VI_ATTR_IO_PROT 0x3FFF001Cu          /* ViUInt16: VI_PROT_NORMAL, VI_PROT_4882_STRS */
#define VI_ATTR_DMA_ALLOW_EN 0x3FFF001Eu     /* ViBoolean */
#define VI_ATTR_RD_BUF_OPER_MODE 0x3FFF002Au /* ViUInt16 */
#define VI_ATTR_RD_BUF_SIZE 0x3FFF002Bu      /* ViUInt32, read-only (viSetBuf sets it) */
#define VI_ATTR_WR_BUF_OPER_MODE 0x3FFF002Du /* ViUInt16 */
#define VI_ATTR_WR_BUF_SIZE 0x3FFF002Eu      /* ViUInt32, read-only (viSetBuf sets it) */
#define VI_ATTR_SUPPRESS_END_EN 0x3FFF0036u  /* ViBoolean */
#define VI_ATTR_INTF_INST_NAME 0xBFFF00E9u   /* ViChar[256], read-only */
#define VI_ATTR_RSRC_MANF_ID 0x3FFF0175u     /* ViUInt16, read-only */
#define VI_ATTR_FILE_APPEND_EN 0x3FFF0192u   /* ViBoolean */
#define VI_ATTR_TCPIP_NODELAY 0x3FFF019Au    /* ViBoolean */
#define VI_ATTR_TCPIP_KEEPALIVE 0x3FFF019Bu  /* ViBoolean */

/* Versions are major << 20 | minor << 8 | sub-minor. */
#define VI_SPEC_VERSION 0x00500800u

/* Every status the system produces, with the text viStatusDesc gives for it.
 * X(name, value, text) */
/* clang-format off */
#define VISA_STATUS_LIST(X)                                                                               \
    X(VI_SUCCESS, 0x00000000u, "Operation completed successfully.")                                       \
    X(VI_SUCCESS_TERM_CHAR, 0x3FFF0005u, "The specified termination character was read.")                 \
    X(VI_SUCCESS_MAX_CNT, 0x3FFF0006u, "The number of bytes read is equal to the input count.")           \
    X(VI_SUCCESS_NESTED_SHARED, 0x3FFF0099u, "The session holds a shared lock on the resource, more than once.") \
    X(VI_SUCCESS_NESTED_EXCLUSIVE, 0x3FFF009Au, "The session holds an exclusive lock on the resource, more than once.") \
    X(VI_WARN_UNKNOWN_STATUS, 0x3FFF0085u, "The status code passed to the operation could not be interpreted.") \
    X(VI_ERROR_SYSTEM_ERROR, 0xBFFF0000u, "Unknown system error (miscellaneous error).")                  \
    X(VI_ERROR_INV_OBJECT, 0xBFFF000Eu, "The given session or object reference is invalid.")              \
    X(VI_ERROR_RSRC_LOCKED, 0xBFFF000Fu, "The resource is locked by another session; the operation cannot be performed.") \
    X(VI_ERROR_INV_EXPR, 0xBFFF0010u, "Invalid expression specified for search.")                         \
    X(VI_ERROR_RSRC_NFOUND, 0xBFFF0011u, "Insufficient location information or the requested device or resource is not present in the system.") \
    X(VI_ERROR_INV_RSRC_NAME, 0xBFFF0012u, "Invalid resource reference specified. Parsing error.")       \
    X(VI_ERROR_INV_ACC_MODE, 0xBFFF0013u, "The access mode is not valid.")                               \
    X(VI_ERROR_TMO, 0xBFFF0015u, "Timeout expired before operation completed.")                          \
    X(VI_ERROR_NSUP_ATTR, 0xBFFF001Du, "The specified attribute is not defined or supported by the referenced session.") \
    X(VI_ERROR_NSUP_ATTR_STATE, 0xBFFF001Eu, "The specified state of the attribute is not valid, or is not supported as defined by the session.") \
    X(VI_ERROR_ATTR_READONLY, 0xBFFF001Fu, "The specified attribute is read-only.")                          \
    X(VI_ERROR_INV_LOCK_TYPE, 0xBFFF0020u, "The lock type is not valid.")                               \
    X(VI_ERROR_INV_ACCESS_KEY, 0xBFFF0021u, "The access key is not valid for the resource.")            \
    X(VI_ERROR_INV_EVENT, 0xBFFF0026u, "The specified event type is not supported by the session.")       \
    X(VI_ERROR_INV_MECH, 0xBFFF0027u, "Invalid mechanism specified.")                                     \
    X(VI_ERROR_NENABLED, 0xBFFF002Fu, "The session must be enabled for events of the specified type in order to receive them.") \
    X(VI_ERROR_ABORT, 0xBFFF0030u, "User abort occurred during transfer.")                                \
    X(VI_ERROR_RAW_RD_PROT_VIOL, 0xBFFF0035u, "Violation of raw read protocol occurred during transfer.")  \
    X(VI_ERROR_ALLOC, 0xBFFF003Cu, "Insufficient system resources to perform necessary memory allocation.") \
    X(VI_ERROR_INV_MASK, 0xBFFF003Du, "The mask names no buffer, or asks to flush and to discard the same buffer.") \
    X(VI_ERROR_IO, 0xBFFF003Eu, "Could not perform operation because of I/O error.")                     \
    X(VI_ERROR_INV_FMT, 0xBFFF003Fu, "A format specifier in the format string is invalid.")               \
    X(VI_ERROR_NSUP_FMT, 0xBFFF0041u, "A format specifier in the format string is not supported.")        \
    X(VI_ERROR_NSUP_OPER, 0xBFFF0067u, "The given session does not support this operation.")              \
    X(VI_ERROR_USER_BUF, 0xBFFF0071u, "A specified user buffer is not valid or cannot be accessed for the required size.") \
    X(VI_ERROR_INV_PARAMETER, 0xBFFF0078u, "The value of some parameter (which parameter is not known) is invalid.") \
    X(VI_ERROR_NIMPL_OPER, 0xBFFF0081u, "The given operation is not implemented.")                        \
    X(VI_ERROR_SESN_NLOCKED, 0xBFFF009Cu, "The session holds no lock on the resource.")                  \
    X(VI_ERROR_LIBRARY_NFOUND, 0xBFFF009Eu, "A code library required by VISA could not be located or loaded.") \
    X(VI_ERROR_CONN_LOST, 0xBFFF00A6u, "The connection for the given session has been lost.")
/* clang-format on */

/* The statuses as named constants of type ViStatus (negative for errors). */
#ifdef __cplusplus
enum : ViStatus {
#define VISA_STATUS_ENUM(name, value, text) name = static_cast<ViStatus>(value),
    VISA_STATUS_LIST(VISA_STATUS_ENUM)
#undef VISA_STATUS_ENUM
};
#else
enum {
#define VISA_STATUS_ENUM(name, value, text) name = (ViStatus)(value),
    VISA_STATUS_LIST(VISA_STATUS_ENUM)
#undef VISA_STATUS_ENUM
};
#endif

/* The buffer viQueryf's "%T" reads into must hold this many bytes. */
#define VI_QUERYF_BUFFER_BYTES 4096

#endif /* INSTLINK_VISA_TYPES_H */
