// The SCPI error numbers and their messages, in table order: negative numbers
// are the standard SCPI ones, positive numbers the instrument's own.
#pragma once

#include <cstdint>

#include "CommandTree.h"

namespace vinstr::scpi {

// X(number, message)
#define VINSTR_SCPI_ERROR_LIST(X) \
    X(0, "No error") \
    X(-108, "Parameter not allowed") \
    X(-109, "Missing parameter") \
    X(-113, "Undefined header") \
    X(-114, "Header suffix out of range") \
    X(-121, "Invalid character in number") \
    X(-123, "Exponent too large") \
    X(-128, "Numeric data not allowed") \
    X(-131, "Invalid suffix") \
    X(-138, "Suffix not allowed") \
    X(-160, "Block data error") \
    X(-161, "Invalid block data") \
    X(-168, "Block data not allowed") \
    X(-211, "Trigger ignored") \
    X(-213, "Initiation ignored") \
    X(-221, "Settings conflict") \
    X(-222, "Data out of range") \
    X(-224, "Illegal parameter value") \
    X(-226, "Lists not same length") \
    X(-227, "CALC measurement selection set to none") \
    X(-232, "Invalid format") \
    X(-240, "Hardware error") \
    X(-256, "File name not found") \
    X(-257, "Invalid file name") \
    X(-300, "Device-specific error") \
    X(-303, "There is no valid data in the measurement buffer") \
    X(-310, "System error") \
    X(-320, "Storage fault") \
    X(-350, "Queue overflow") \
    X(-360, "Communication error") \
    X(-365, "Time out error") \
    X(103, "Measurement timeout") \
    X(104, "Ethernet connection is closed") \
    X(105, "Operation complete") \
    X(106, "Source power unlevel") \
    X(107, "Data flow is broken") \
    X(108, "RF overload") \
    X(109, "ADC overload") \
    X(110, "IF overload") \
    X(111, "IF1 overload") \
    X(112, "IF2 overload") \
    X(113, "IF3 overload") \
    X(114, "IF4 overload") \
    X(115, "IF5 overload") \
    X(116, "XML value is empty") \
    X(117, "Specified power is not reached") \
    X(118, "Data flow is logicaly broken") \
    X(119, "Measurement is not valid") \
    X(120, "Not enough frequency resolution") \
    X(121, "Operation not complete") \
    X(206, "Read timeout") \
    X(207, "Write timeout") \
    X(223, "Unknown software error") \
    X(225, "Operation canceled") \
    X(226, "Connection lost") \
    X(253, "No parameter selected") \
    X(255, "Data not found") \
    X(256, "Measurement not found") \
    X(300, "Device is in critical state") \
    X(305, "Insufficient command size") \
    X(306, "PLD error") \
    X(307, "LO1 no PLL") \
    X(308, "LO2 no PLL") \
    X(309, "LO3 no PLL") \
    X(310, "Digital synchronization timeout") \
    X(311, "Synthesizer timeout") \
    X(312, "ADC error") \
    X(313, "Invalid command size") \
    X(314, "Invalid signature") \
    X(315, "EPROM error") \
    X(316, "EPROM mismatch") \
    X(317, "") \
    X(318, "") \
    X(319, "LVDS timeout") \
    X(320, "LVDS device missing") \
    X(321, "LVDS device register missing") \
    X(322, "Analog asynchronous timeout") \
    X(323, "Remote control denied") \
    X(324, "Invalid file format") \
    X(325, "LVDS packets duplication") \
    X(326, "Synthesizer mode error") \
    X(327, "SATA error") \
    X(328, "External reference oscillator no PLL") \
    X(329, "Synthesizer no PLL") \
    X(330, "LO4 no PLL") \
    X(331, "LO5 no PLL") \
    X(332, "External reference oscillator no PLL during measument") \
    X(333, "External reference oscillator no powerL") \
    X(334, "External reference oscillator no power during measumentL") \
    X(335, "Reference oscillator fault") \
    X(336, "Calibration signal wrong power") \
    X(556, "Internal request failed") \
    X(557, "File system error") \
    X(558, "Path not found") \
    X(559, "File name not found") \
    X(560, "Read file error") \
    X(561, "Write file error") \
    X(562, "Access denied") \
    X(563, "CRC error") \
    X(564, "Invalid firmware file") \
    X(565, "Not enough space") \
    X(566, "File size is too small") \
    X(567, "FTP timeout") \
    X(568, "XML node not found") \
    X(569, "Unknown error 2") \
    X(570, "Unknown error 3") \
    X(571, "Unknown error 4") \
    X(572, "Unknown error 5") \
    X(573, "Out of memory") \
    X(574, "Invalid calculated data") \
    X(575, "Device load interrupt") \
    X(576, "Invalid frequency divider") \
    X(577, "Internal request timeout") \
    X(578, "Time not out") \
    X(579, "Invalid frequency") \
    X(580, "Invalid source data") \
    X(581, "Class initialization error") \
    X(582, "Invalid load sequence") \
    X(583, "Invalid argument") \
    X(584, "Unknown error 2") \
    X(585, "Unknown error 3") \
    X(586, "Unknown error 4") \
    X(587, "Unknown error 5") \
    X(588, "Unknown error 6") \
    X(589, "Unknown error 7") \
    X(590, "Unknown error 8") \
    X(591, "Unknown error 9") \
    X(592, "Unknown error 10") \
    X(593, "Parameters changed by user")

// The message of an error number (the first entry with that number), or
// null when the table lacks it.
const char* ErrorMessage(int32_t number);

// Turns an operation's result into a handler's error: 0 gives false; the
// platform's general failure codes are mapped first (1 and the invalid
// pointer and not-implemented codes to -310, invalid argument to -224,
// unspecified failure to -109). When the table holds the (mapped) number the
// detail is filled, *result becomes that number and the result is true;
// anything else (a VISA or receiver status) is not reported: false.
bool ResultToDetail(int64_t* result, SErrorDetail* detail);

}  // namespace vinstr::scpi
