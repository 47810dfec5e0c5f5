// Our own declarations of the VISA types, status codes and attributes that
// this system uses. Written for this project from the VISA
// conventions; only what the system needs is declared.
#pragma once

#include <cstdint>

typedef uint8_t ViUInt8;
typedef uint16_t ViUInt16;
typedef uint32_t ViUInt32;
typedef int32_t ViInt32;
typedef uint64_t ViUInt64;
typedef uint16_t ViBoolean;
typedef char ViChar;
typedef ViInt32 ViStatus;
typedef ViUInt32 ViObject;
typedef ViObject ViSession;
typedef ViUInt32 ViAttr;
typedef ViUInt64 ViAttrState;
typedef ViUInt32 ViAccessMode;
typedef unsigned char* ViBuf;
typedef const unsigned char* ViConstBuf;
typedef const char* ViConstRsrc;
typedef const char* ViConstString;
typedef ViUInt32* ViPUInt32;
typedef ViSession* ViPSession;

#define VI_NULL 0
#define VI_TRUE 1
#define VI_FALSE 0
#define VI_TMO_INFINITE 0xFFFFFFFFu
#define VI_EXCLUSIVE_LOCK 1u
#define VI_READ_BUF 1u
#define VI_WRITE_BUF 2u

// Attributes (the values are those of the VISA standard).
#define VI_ATTR_TERMCHAR 0x3FFF0018u
#define VI_ATTR_TMO_VALUE 0x3FFF001Au
#define VI_ATTR_TERMCHAR_EN 0x3FFF0038u

// Every status the system produces, with the text viStatusDesc gives for it.
// X(name, value, text)
// clang-format off
#define VISA_STATUS_LIST(X)                                                                               \
    X(VI_SUCCESS, 0x00000000u, "Operation completed successfully.")                                       \
    X(VI_SUCCESS_TERM_CHAR, 0x3FFF0005u, "The specified termination character was read.")                 \
    X(VI_SUCCESS_MAX_CNT, 0x3FFF0006u, "The number of bytes read is equal to the input count.")           \
    X(VI_WARN_UNKNOWN_STATUS, 0x3FFF0085u, "The status code passed to the operation could not be interpreted.") \
    X(VI_ERROR_SYSTEM_ERROR, 0xBFFF0000u, "Unknown system error (miscellaneous error).")                  \
    X(VI_ERROR_INV_OBJECT, 0xBFFF000Eu, "The given session or object reference is invalid.")              \
    X(VI_ERROR_RSRC_NFOUND, 0xBFFF0011u, "Insufficient location information or the requested device or resource is not present in the system.") \
    X(VI_ERROR_INV_RSRC_NAME, 0xBFFF0012u, "Invalid resource reference specified. Parsing error.")       \
    X(VI_ERROR_TMO, 0xBFFF0015u, "Timeout expired before operation completed.")                          \
    X(VI_ERROR_NSUP_ATTR, 0xBFFF001Du, "The specified attribute is not defined or supported by the referenced session.") \
    X(VI_ERROR_NSUP_ATTR_STATE, 0xBFFF001Eu, "The specified state of the attribute is not valid, or is not supported as defined by the session.") \
    X(VI_ERROR_ABORT, 0xBFFF0030u, "User abort occurred during transfer.")                                \
    X(VI_ERROR_RAW_RD_PROT_VIOL, 0xBFFF0035u, "Violation of raw read protocol occurred during transfer.")  \
    X(VI_ERROR_ALLOC, 0xBFFF003Cu, "Insufficient system resources to perform necessary memory allocation.") \
    X(VI_ERROR_IO, 0xBFFF003Eu, "Could not perform operation because of I/O error.")                     \
    X(VI_ERROR_INV_FMT, 0xBFFF003Fu, "A format specifier in the format string is invalid.")               \
    X(VI_ERROR_NSUP_FMT, 0xBFFF0041u, "A format specifier in the format string is not supported.")        \
    X(VI_ERROR_USER_BUF, 0xBFFF0071u, "A specified user buffer is not valid or cannot be accessed for the required size.") \
    X(VI_ERROR_INV_PARAMETER, 0xBFFF0078u, "The value of some parameter (which parameter is not known) is invalid.") \
    X(VI_ERROR_NIMPL_OPER, 0xBFFF0081u, "The given operation is not implemented.")                        \
    X(VI_ERROR_LIBRARY_NFOUND, 0xBFFF009Eu, "A code library required by VISA could not be located or loaded.") \
    X(VI_ERROR_CONN_LOST, 0xBFFF00A6u, "The connection for the given session has been lost.")
// clang-format on

enum : ViStatus {
#define VISA_STATUS_ENUM(name, value, text) name = static_cast<ViStatus>(value),
    VISA_STATUS_LIST(VISA_STATUS_ENUM)
#undef VISA_STATUS_ENUM
};

#define VI_QUERYF_BUFFER_BYTES 4096
