// The SCPI error numbers and their messages, in table order: negative numbers
// are the standard SCPI ones, positive numbers the instrument's own.
#pragma once

#include <cstdint>

#include "SCPI_core/CommandTree.h"

namespace vinstr::scpi {

// X(name, number, message). 556..572 stand for the receiver's file and
// request statuses, 573..593 for its controller's: hence the repeated texts.
// clang-format off
#define VINSTR_SCPI_ERROR_LIST(X) \
    X(kNoError,                     0,    "No error")                                                 \
    X(kParameterNotAllowed,         -108, "Parameter not allowed")                                    \
    X(kMissingParameter,            -109, "Missing parameter")                                        \
    X(kUndefinedHeader,             -113, "Undefined header")                                         \
    X(kHeaderSuffixOutOfRange,      -114, "Header suffix out of range")                               \
    X(kInvalidCharacterInNumber,    -121, "Invalid character in number")                              \
    X(kExponentTooLarge,            -123, "Exponent too large")                                       \
    X(kNumericDataNotAllowed,       -128, "Numeric data not allowed")                                 \
    X(kInvalidSuffix,               -131, "Invalid suffix")                                           \
    X(kSuffixNotAllowed,            -138, "Suffix not allowed")                                       \
    X(kBlockDataError,              -160, "Block data error")                                         \
    X(kInvalidBlockData,            -161, "Invalid block data")                                       \
    X(kBlockDataNotAllowed,         -168, "Block data not allowed")                                   \
    X(kTriggerIgnored,              -211, "Trigger ignored")                                          \
    X(kInitiationIgnored,           -213, "Initiation ignored")                                       \
    X(kSettingsConflict,            -221, "Settings conflict")                                        \
    X(kDataOutOfRange,              -222, "Data out of range")                                        \
    X(kIllegalParameterValue,       -224, "Illegal parameter value")                                  \
    X(kListsNotSameLength,          -226, "Lists not same length")                                    \
    X(kNoMeasurementSelected,       -227, "CALC measurement selection set to none")                   \
    X(kInvalidFormat,               -232, "Invalid format")                                           \
    X(kHardwareError,               -240, "Hardware error")                                           \
    X(kFileNameNotFound,            -256, "File name not found")                                      \
    X(kInvalidFileName,             -257, "Invalid file name")                                        \
    X(kDeviceSpecificError,         -300, "Device-specific error")                                    \
    X(kNoValidData,                 -303, "There is no valid data in the measurement buffer")         \
    X(kSystemError,                 -310, "System error")                                             \
    X(kStorageFault,                -320, "Storage fault")                                            \
    X(kQueueOverflow,               -350, "Queue overflow")                                           \
    X(kCommunicationError,          -360, "Communication error")                                      \
    X(kTimeOutError,                -365, "Time out error")                                           \
    X(kMeasurementTimeout,          103,  "Measurement timeout")                                      \
    X(kEthernetConnectionClosed,    104,  "Ethernet connection is closed")                            \
    X(kOperationComplete,           105,  "Operation complete")                                       \
    X(kSourcePowerUnlevel,          106,  "Source power unlevel")                                     \
    X(kDataFlowBroken,              107,  "Data flow is broken")                                      \
    X(kRfOverload,                  108,  "RF overload")                                              \
    X(kAdcOverload,                 109,  "ADC overload")                                             \
    X(kIfOverload,                  110,  "IF overload")                                              \
    X(kIf1Overload,                 111,  "IF1 overload")                                             \
    X(kIf2Overload,                 112,  "IF2 overload")                                             \
    X(kIf3Overload,                 113,  "IF3 overload")                                             \
    X(kIf4Overload,                 114,  "IF4 overload")                                             \
    X(kIf5Overload,                 115,  "IF5 overload")                                             \
    X(kXmlValueEmpty,               116,  "XML value is empty")                                       \
    X(kPowerNotReached,             117,  "Specified power is not reached")                           \
    X(kDataFlowLogicallyBroken,     118,  "Data flow is logicaly broken")                             \
    X(kMeasurementNotValid,         119,  "Measurement is not valid")                                 \
    X(kNotEnoughResolution,         120,  "Not enough frequency resolution")                          \
    X(kOperationNotComplete,        121,  "Operation not complete")                                   \
    X(kReadTimeout,                 206,  "Read timeout")                                             \
    X(kWriteTimeout,                207,  "Write timeout")                                            \
    X(kUnknownSoftwareError,        223,  "Unknown software error")                                   \
    X(kOperationCanceled,           225,  "Operation canceled")                                       \
    X(kConnectionLost,              226,  "Connection lost")                                          \
    X(kNoParameterSelected,         253,  "No parameter selected")                                    \
    X(kDataNotFound,                255,  "Data not found")                                           \
    X(kMeasurementNotFound,         256,  "Measurement not found")                                    \
    X(kDeviceCriticalState,         300,  "Device is in critical state")                              \
    X(kInsufficientCommandSize,     305,  "Insufficient command size")                                \
    X(kPldError,                    306,  "PLD error")                                                \
    X(kLo1NoPll,                    307,  "LO1 no PLL")                                               \
    X(kLo2NoPll,                    308,  "LO2 no PLL")                                               \
    X(kLo3NoPll,                    309,  "LO3 no PLL")                                               \
    X(kDigitalSyncTimeout,          310,  "Digital synchronization timeout")                          \
    X(kSynthesizerTimeout,          311,  "Synthesizer timeout")                                      \
    X(kAdcError,                    312,  "ADC error")                                                \
    X(kInvalidCommandSize,          313,  "Invalid command size")                                     \
    X(kInvalidSignature,            314,  "Invalid signature")                                        \
    X(kEpromError,                  315,  "EPROM error")                                              \
    X(kEpromMismatch,               316,  "EPROM mismatch")                                           \
    X(kCalibrationT2Error,          317,  "")                                                         \
    X(kCalibrationT2SizeError,      318,  "")                                                         \
    X(kLvdsTimeout,                 319,  "LVDS timeout")                                             \
    X(kLvdsDeviceMissing,           320,  "LVDS device missing")                                      \
    X(kLvdsRegisterMissing,         321,  "LVDS device register missing")                             \
    X(kAnalogAsyncTimeout,          322,  "Analog asynchronous timeout")                              \
    X(kRemoteControlDenied,         323,  "Remote control denied")                                    \
    X(kInvalidFileFormat,           324,  "Invalid file format")                                      \
    X(kLvdsPacketsDuplicated,       325,  "LVDS packets duplication")                                 \
    X(kSynthesizerModeError,        326,  "Synthesizer mode error")                                   \
    X(kSataError,                   327,  "SATA error")                                               \
    X(kExtRefNoPll,                 328,  "External reference oscillator no PLL")                     \
    X(kSynthesizerNoPll,            329,  "Synthesizer no PLL")                                       \
    X(kLo4NoPll,                    330,  "LO4 no PLL")                                               \
    X(kLo5NoPll,                    331,  "LO5 no PLL")                                               \
    X(kExtRefNoPllInMeasurement,    332,  "External reference oscillator no PLL during measument")    \
    X(kExtRefNoPower,               333,  "External reference oscillator no powerL")                  \
    X(kExtRefNoPowerInMeasurement,  334,  "External reference oscillator no power during measumentL") \
    X(kReferenceOscillatorFault,    335,  "Reference oscillator fault")                               \
    X(kCalibrationSignalWrongPower, 336,  "Calibration signal wrong power")                           \
    X(kInternalRequestFailed,       556,  "Internal request failed")                                  \
    X(kFileSystemError,             557,  "File system error")                                        \
    X(kPathNotFound,                558,  "Path not found")                                           \
    X(kReceiverFileNotFound,        559,  "File name not found")                                      \
    X(kReadFileError,               560,  "Read file error")                                          \
    X(kWriteFileError,              561,  "Write file error")                                         \
    X(kAccessDenied,                562,  "Access denied")                                            \
    X(kCrcError,                    563,  "CRC error")                                                \
    X(kInvalidFirmwareFile,         564,  "Invalid firmware file")                                    \
    X(kNotEnoughSpace,              565,  "Not enough space")                                         \
    X(kFileTooSmall,                566,  "File size is too small")                                   \
    X(kFtpTimeout,                  567,  "FTP timeout")                                              \
    X(kXmlNodeNotFound,             568,  "XML node not found")                                       \
    X(kFileUnknownError2,           569,  "Unknown error 2")                                          \
    X(kFileUnknownError3,           570,  "Unknown error 3")                                          \
    X(kFileUnknownError4,           571,  "Unknown error 4")                                          \
    X(kFileUnknownError5,           572,  "Unknown error 5")                                          \
    X(kOutOfMemory,                 573,  "Out of memory")                                            \
    X(kInvalidCalculatedData,       574,  "Invalid calculated data")                                  \
    X(kDeviceLoadInterrupt,         575,  "Device load interrupt")                                    \
    X(kInvalidFrequencyDivider,     576,  "Invalid frequency divider")                                \
    X(kInternalRequestTimeout,      577,  "Internal request timeout")                                 \
    X(kTimeNotOut,                  578,  "Time not out")                                             \
    X(kInvalidFrequency,            579,  "Invalid frequency")                                        \
    X(kInvalidSourceData,           580,  "Invalid source data")                                      \
    X(kClassInitializationError,    581,  "Class initialization error")                               \
    X(kInvalidLoadSequence,         582,  "Invalid load sequence")                                    \
    X(kInvalidArgument,             583,  "Invalid argument")                                         \
    X(kControlUnknownError2,        584,  "Unknown error 2")                                          \
    X(kControlUnknownError3,        585,  "Unknown error 3")                                          \
    X(kControlUnknownError4,        586,  "Unknown error 4")                                          \
    X(kControlUnknownError5,        587,  "Unknown error 5")                                          \
    X(kControlUnknownError6,        588,  "Unknown error 6")                                          \
    X(kControlUnknownError7,        589,  "Unknown error 7")                                          \
    X(kControlUnknownError8,        590,  "Unknown error 8")                                          \
    X(kControlUnknownError9,        591,  "Unknown error 9")                                          \
    X(kControlUnknownError10,       592,  "Unknown error 10")                                         \
    X(kParametersChangedByUser,     593,  "Parameters changed by user")
// clang-format on

// Every number of the list by its name; handlers return these.
enum EErrorNumber : int32_t {
// Each row becomes an enumerator valued at its number (kQueueOverflow is -350,
// kParametersChangedByUser is 593); the message is dropped here.
#define VINSTR_SCPI_ERROR_ENUM(name, number, message) name = number,
    // The same list builds the message table in Errors.cpp, whose size check counts its rows, so a
    // row added here gets an enumerator and a message together, and that count must be raised.
    VINSTR_SCPI_ERROR_LIST(VINSTR_SCPI_ERROR_ENUM)
#undef VINSTR_SCPI_ERROR_ENUM
};

// The message of an error number (the first entry with that number), or
// null when the table lacks it.
const char* ErrorMessage(int32_t number);

// Turns an operation's result into a handler's error: 0 gives false; the
// platform's general failure codes are mapped first (1 and the invalid
// pointer and not-implemented codes to kSystemError, invalid argument to
// kIllegalParameterValue, unspecified failure to kMissingParameter). When the table holds the (mapped) number the
// detail is filled, *result becomes that number and the result is true;
// anything else (a VISA or receiver status) is not reported: false.
bool ResultToDetail(int64_t* result, SErrorDetail* detail);

}  // namespace vinstr::scpi
