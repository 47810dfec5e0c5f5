// The command vocabulary of the instrument: 214 nodes level by level, with
// their parameter descriptors and keyword lists. One line per node, its
// fields named; the comment gives the header in SCPI notation. A keyword
// list whose handler sends or stores a code gives each keyword its code.
// Each served node says in `.doc` what it does and which personalities serve
// it; docs/scpi.md is generated from these rows (ScpiReference test).
#include "instrument/Vocabulary.h"

#include <iterator>

#include "instrument/Handlers.h"
#include "instrument/Markers.h"
#include "instrument/Settings.h"

namespace vinstr::scpi {
namespace {

// Personalities serving a node (sNodeDoc::serves).
constexpr uint32_t kNfm = 1u << kNoiseFigureMeter;
constexpr uint32_t kSam = 1u << kSpectrumAnalyser;
// Set on rows both personalities serve. Rows with kNfm or kSam alone, such as CORRection or
// DETector, belong to the noise-figure meter or the analyser only.
constexpr uint32_t kNfmSam = kNfm | kSam;

// clang-format off

constexpr sUnit kFrequencyUnits[] = {{"hz", 1}, {"khz", 1000}, {"mhz", 1000000}, {"ghz", 1000000000}};
// Each factor is the unit's size in the base unit, here seconds (ms 0.001, ns 1e-9), as
// kFrequencyUnits gives hertz. Keyword texts are lower case throughout these tables; their
// capitals appear only in the row comments.
constexpr sUnit kTimeUnits[] = {{"s", 1}, {"ms", 0.001}, {"us", 0.000001}, {"ns", 0.000000001}};
// Power levels have the single unit dbm at factor 1, so RLEVel values stay in dBm.
// kParamsNumberPowerLevel is the only descriptor that uses it.
constexpr sUnit kPowerLevelUnits[] = {{"dbm", 1}};
// Ratios likewise know only db at factor 1. Through kParamsNumberRatio this serves the IF and RF
// attenuations, the attenuation limit and the peak excursion, all in dB.
constexpr sUnit kRatioUnits[] = {{"db", 1}};

// ASCii shortens to ASC. REAL has no shortLength and is matched whole, just as the row comments
// write keywords without one in full capitals.
constexpr sKeyword kKeywordsAsciiReal[] = {{"ascii", 3}, {"real"}};
// The order matters: HandleAverageCount answers AVER:COUN? MIN, MAX and DEF by keyword position,
// with 0 for the minimum, 1 for the maximum and any other for the default. Every number-or-keyword
// parameter shares this list, so the three keywords must stay in this order.
constexpr sKeyword kMinMaxDefault[] = {{"minimum", 3}, {"maximum", 3}, {"default", 3}};
// NFIGure shortens to NFIG, and SA is matched whole. The codes are the EPersonality values that
// kNfm and kSam are built from, not list positions.
constexpr sKeyword kKeywordsNfigureSa[] = {  // personalities: EPersonality codes
    {.text = "nfigure", .shortLength = 4, .code = kNoiseFigureMeter},
    {.text = "sa", .code = kSpectrumAnalyser},
};
// OFF and ON, 0 and 1 are the two spellings SCPI gives each boolean state. No codes are given, so
// a set command reads the keyword's position, 0 to 3, the way HandleTraceType reads a position
// before KeywordCode maps it.
constexpr sKeyword kBoolean[] = {{"off"}, {"on"}, {"0"}, {"1"}};
// These select for CALCulate:DATA. FDATA and SDATA choose the trace its query answers; FMEM
// belongs to the set form, whose block is read and then refused.
constexpr sKeyword kKeywordsFdataSdataFmem[] = {{"fdata"}, {"sdata"}, {"fmem"}};
// The position is the format index: kTraceFormats holds each format at its index in this list,
// TEMPerature 0 through DBMHz 14. Indices 0 to 2 are the noise-figure meter's and 3 to 14 the
// analyser's. Adding or moving a keyword shifts every later format unless kTraceFormats changes
// with it. DBMHz shortens to DBMH.
constexpr sKeyword kKeywordsTemperatureMlinearMlogarithmic[] = {{"temperature", 4}, {"mlinear", 4}, {"mlogarithmic", 4}, {"mw"}, {"dbm"}, {"w"}, {"dbw"}, {"dbv"}, {"dbmv"}, {"dbuv"}, {"v"}, {"mv"}, {"uv"}, {"nv"}, {"dbmhz", 4}};
// These are measurement classes. POWer shortens to POW while POWCold and POWHot keep four letters,
// so POW, POWC and POWH stay three different headers. NOISe and TRANsmit shorten to NOIS and TRAN.
constexpr sKeyword kKeywordsNoiseTransmitPowcold[] = {{"noise", 4}, {"transmit", 4}, {"powcold", 4}, {"powhot", 4}, {"power", 3}};
// The codes equal the positions 0 to 5 but are written out. SAMPle, NORMal and AVERage shorten to
// four letters, POSitive and NEGative to three, and USER is matched whole.
constexpr sKeyword kKeywordsSampleNormalPositive[] = {  // display detectors: P_DISPLAY_DETECTOR codes
    {.text = "sample", .shortLength = 4, .code = 0},
    {.text = "normal", .shortLength = 4, .code = 1},
    {.text = "positive", .shortLength = 3, .code = 2},
    {.text = "negative", .shortLength = 3, .code = 3},
    {.text = "user", .code = 4},
    {.text = "average", .shortLength = 4, .code = 5},
};
// AC is listed first yet coded 1, with DC coded 0. Here the code, not the position, stands for the
// coupling.
constexpr sKeyword kKeywordsAcDc[] = {  // input coupling: P_AC_DC_INPUT codes
    {.text = "ac", .code = 1},
    {.text = "dc", .code = 0},
};
// These are the trigger sources of TRIGger[:SEQuence]:SOURce, short forms IMM and EXT. With no
// codes, the handler sees positions 0 and 1.
constexpr sKeyword kKeywordsImmediateExternal[] = {{"immediate", 3}, {"external", 3}};
// POS and NEG; TRIGger:SLOPe, AUXiliary<n>:IPOLarity and AUXiliary<n>:OPOLarity share this list.
constexpr sKeyword kKeywordsPositiveNegative[] = {{"positive", 3}, {"negative", 3}};
// The codes 2, 1, 7, 5, 3 are neither positions nor consecutive, so each code must move together
// with its keyword. Short forms: POIN, SWE, AUX, PULS, LOCK.
constexpr sKeyword kKeywordsPointSweepAuxiliary[] = {  // trigger output intervals: P_SYNC_OUT codes
    {.text = "point", .shortLength = 4, .code = 2},
    {.text = "sweep", .shortLength = 3, .code = 1},
    {.text = "auxiliary", .shortLength = 3, .code = 7},
    {.text = "pulse", .shortLength = 4, .code = 5},
    {.text = "lockpll", .shortLength = 4, .code = 3},
};
// FAST and WIDE have no shortLength and are matched whole, while CLOSe shortens to CLOS. Codes 0
// to 2 follow list order.
constexpr sKeyword kKeywordsFastWideClose[] = {  // synthesis modes: P_LO1_MODE codes
    {.text = "fast", .code = 0},
    {.text = "wide", .code = 1},
    {.text = "close", .shortLength = 4, .code = 2},
};
// INTernal 0 and EXTernal 1, both with three-letter short forms, serve ROSCillator:SOURce. The
// same two texts appear without codes in kKeywordsImmediateExternal.
constexpr sKeyword kKeywordsInternalExternal[] = {  // reference oscillator: P_EXT_REF_GEN codes
    {.text = "internal", .shortLength = 3, .code = 0},
    {.text = "external", .shortLength = 3, .code = 1},
};
// NORMal (NORM) and FIXed (FIX) are the only keywords of MARKer<n>:TYPE, whose handler is
// HandleNotImplemented.
constexpr sKeyword kKeywordsNormalFixed[] = {{"normal", 4}, {"fixed", 3}};
// OFF and the three searches carry their EMarkerFunction codes. MAXimum and MINimum shorten to MAX
// and MIN, TARGet to TARG. MARKer<n>:FUNCtion and its optional [:SELect] both use this list.
constexpr sKeyword kKeywordsOffMaximumMinimum[] = {  // marker functions: EMarkerFunction codes
    {.text = "off", .code = kMarkerOff},
    {.text = "maximum", .shortLength = 3, .code = kMarkerMaximum},
    {.text = "minimum", .shortLength = 3, .code = kMarkerMinimum},
    {.text = "target", .shortLength = 4, .code = kMarkerTarget},
};
// The codes are the TraceType values AccumulateSweep tests. HandleTraceType turns the parsed
// position into one of them through KeywordCode, then refuses MAXHold and MINHold in the
// noise-figure meter with kSettingsConflict. All four shorten to four letters: WRIT, AVER, MAXH,
// MINH.
constexpr sKeyword kKeywordsWriteAverageMaxhold[] = {  // trace types: TraceType codes
    {.text = "write", .shortLength = 4, .code = kTraceWrite},
    {.text = "average", .shortLength = 4, .code = kTraceAverage},
    {.text = "maxhold", .shortLength = 4, .code = kTraceMaxHold},
    {.text = "minhold", .shortLength = 4, .code = kTraceMinHold},
};
// BEFore or AFTer the DUT: as the first parameter of MMEMory:LOAD:LOSS, it picks which loss table
// the file fills. Both shorten to three letters.
constexpr sKeyword kKeywordsBeforeAfter[] = {{"before", 3}, {"after", 3}};
// SWEep (SWE) and LIST (matched whole) serve FREQuency:MODE, which accepts LIST only on receivers
// that take frequency lists.
constexpr sKeyword kKeywordsSweepList[] = {{"sweep", 3}, {"list"}};
// POINt, SWEep and NPOint carry codes 3, 1 and 2, which are unrelated to their positions, so each
// code moves with its keyword. Short forms: POIN, SWE, CHAN, TRAC, NPOI.
constexpr sKeyword kKeywordsPointSweepChannel[] = {  // sweep trigger modes: P_SYNC_IN codes (CHANnel and TRACe have none)
    {.text = "point", .shortLength = 4, .code = 3},
    {.text = "sweep", .shortLength = 3, .code = 1},
    {.text = "channel", .shortLength = 4},
    {.text = "trace", .shortLength = 4},
    {.text = "npoint", .shortLength = 4, .code = 2},
};
// NORMal (NORM), ON and OFF carry their kNoise codes for SOURce:NFIGure:NOISe:STATe, a node both
// personalities serve. ON and OFF are matched whole.
constexpr sKeyword kKeywordsNormalOnOff[] = {  // noise source states
    {.text = "normal", .shortLength = 4, .code = kNoiseNormal},
    {.text = "on", .code = kNoiseOn},
    {.text = "off", .code = kNoiseOff},
};
// ENR and THOT are matched whole. CORRection:MODE takes code 0 or 1; with THOT, the hot
// temperature set by CORRection:ENR:THOT describes the noise source.
constexpr sKeyword kKeywordsEnrThot[] = {  // ENR modes: 0 ENR table, 1 hot temperature
    {.text = "enr", .code = 0},
    {.text = "thot", .code = 1},
};
// AMPLifier and DOWNconv shorten to four letters and UPConv to three, the same short forms as the
// MODE:DOWNconv and MODE:UPConv branch keywords. The codes are the DUT kind constants.
constexpr sKeyword kKeywordsAmplifierDownconvUpconv[] = {  // DUT kinds
    {.text = "amplifier", .shortLength = 4, .code = kAmplifier},
    {.text = "downconv", .shortLength = 4, .code = kDownconverter},
    {.text = "upconv", .shortLength = 3, .code = kUpconverter},
};
// FIXed (FIX) or SWEPt (SWEP), used only by MODE:DUT:LOSCillator; codes 0 and 1 follow list order.
constexpr sKeyword kKeywordsFixedSwept[] = {  // DUT local oscillator: 0 fixed, 1 swept
    {.text = "fixed", .shortLength = 3, .code = 0},
    {.text = "swept", .shortLength = 4, .code = 1},
};
// OFF, matched whole, and TABLe (TABL) serve the BEFore and AFTer loss-table MODE nodes. With no
// codes, those handlers see positions 0 and 1.
constexpr sKeyword kKeywordsOffTable[] = {{"off"}, {"table", 4}};
// DISTortion has no code; NOISe, OPTimal and FRF carry 1, 3 and 5, none of them positions. DIST
// and NOIS are four-letter short forms, OPT three, and FRF is matched whole.
constexpr sKeyword kKeywordsDistortionNoiseOptimal[] = {  // attenuation modes: P_RRS_REFERENCE_LEVEL codes (DISTortion has none)
    {.text = "distortion", .shortLength = 4},
    {.text = "noise", .shortLength = 4, .code = 1},
    {.text = "optimal", .shortLength = 3, .code = 3},
    {.text = "frf", .code = 5},
};
// LSB 0 and USB 1 are matched whole. The DOWNconv and UPConv LOSCillator:OFFSet nodes both take
// this list.
constexpr sKeyword kKeywordsLsbUsb[] = {  // sidebands: 0 lower, 1 upper
    {.text = "lsb", .code = 0},
    {.text = "usb", .code = 1},
};

// For FORMat and FORMat[:DATA]: a data format keyword, then an optional number (or MIN/MAX/DEF)
// that REAL,32 and REAL,64 fill with the bit width. kOptional lets ASC stand alone.
constexpr sParamDesc kParamsOneAsciiRealNumberOpt[] = {Param({.kind = kKeyword, .keywords = kKeywordsAsciiReal}), Param({.kind = kNumberOrKeyword, .keywords = kMinMaxDefault, .flags = kKeywordsAllowed | kOptional})};
// One required personality keyword, for INSTrument and INSTrument[:SELect].
constexpr sParamDesc kParamsOneNfigureSa[] = {Param({.kind = kKeyword, .keywords = kKeywordsNfigureSa})};
// One required boolean keyword, shared by the ON/OFF nodes whether or not they are served.
constexpr sParamDesc kParamsOneBoolean[] = {Param({.kind = kKeyword, .keywords = kBoolean})};
// One frequency: a number with a unit from kFrequencyUnits or, through kKeywordsAllowed, MIN, MAX
// or DEF in its place.
constexpr sParamDesc kParamsNumberFrequency[] = {Param({.kind = kNumberOrKeyword, .keywords = kMinMaxDefault, .units = kFrequencyUnits, .flags = kKeywordsAllowed})};
// A trace selector, then a block flagged kOptional. The FDATA and SDATA queries end after the
// keyword, while the FMEM set form brings its data.
constexpr sParamDesc kParamsOneFdataSdataFmemBlockOpt[] = {Param({.kind = kKeyword, .keywords = kKeywordsFdataSdataFmem}), Param({.kind = kBlock, .flags = kOptional})};
// All fifteen CALCulate:FORMat keywords in one parameter, one descriptor for both personalities.
constexpr sParamDesc kParamsOneTemperatureMlinearMlogarithmic[] = {Param({.kind = kKeyword, .keywords = kKeywordsTemperatureMlinearMlogarithmic})};
// A measurement name as a string, then a class keyword that may be left out; CALCulate:PARameter
// and its [:DEFine] take this.
constexpr sParamDesc kParamsStringOneNoiseTransmitPowcoldOpt[] = {Param({.kind = kString}), Param({.kind = kKeyword, .keywords = kKeywordsNoiseTransmitPowcold, .flags = kOptional})};
// One required string, which is a measurement name, a file path or a catalog argument depending on
// the node.
constexpr sParamDesc kParamsString[] = {Param({.kind = kString})};
// A level in db, the sole ratio unit, or MIN, MAX or DEF.
constexpr sParamDesc kParamsNumberRatio[] = {Param({.kind = kNumberOrKeyword, .keywords = kMinMaxDefault, .units = kRatioUnits, .flags = kKeywordsAllowed})};
// One detector keyword, for DETector and DETector[:FUNCtion].
constexpr sParamDesc kParamsOneSampleNormalPositive[] = {Param({.kind = kKeyword, .keywords = kKeywordsSampleNormalPositive})};
// One coupling keyword, for INPut:COUPling.
constexpr sParamDesc kParamsOneAcDc[] = {Param({.kind = kKeyword, .keywords = kKeywordsAcDc})};
// For MMEMory:CREate: a name, a class keyword that is required here, then an optional bare number.
// The node's handler is HandleNotImplemented.
constexpr sParamDesc kParamsStringOneNoiseTransmitPowcoldPlainNumberOpt[] = {Param({.kind = kString}), Param({.kind = kKeyword, .keywords = kKeywordsNoiseTransmitPowcold}), Param({.kind = kNumber, .flags = kOptional})};
// One trigger source keyword.
constexpr sParamDesc kParamsOneImmediateExternal[] = {Param({.kind = kKeyword, .keywords = kKeywordsImmediateExternal})};
// One edge keyword, for SLOPe and the two AUXiliary polarities.
constexpr sParamDesc kParamsOnePositiveNegative[] = {Param({.kind = kKeyword, .keywords = kKeywordsPositiveNegative})};
// A time with a unit from kTimeUnits, or MIN, MAX or DEF, used by the trigger pulse duration and
// the noise settling delay.
constexpr sParamDesc kParamsNumberTime[] = {Param({.kind = kNumberOrKeyword, .keywords = kMinMaxDefault, .units = kTimeUnits, .flags = kKeywordsAllowed})};
// One trigger output interval keyword.
constexpr sParamDesc kParamsOnePointSweepAuxiliary[] = {Param({.kind = kKeyword, .keywords = kKeywordsPointSweepAuxiliary})};
// A number without units, or MIN, MAX or DEF. Counts, points, kelvin, bandwidth ratios, the marker
// target level, the preselector adjustment and the user-domain switch all use it.
constexpr sParamDesc kParamsNumber[] = {Param({.kind = kNumberOrKeyword, .keywords = kMinMaxDefault, .flags = kKeywordsAllowed})};
// One synthesis keyword, for SYNThesis and SYNThesis[:STATe].
constexpr sParamDesc kParamsOneFastWideClose[] = {Param({.kind = kKeyword, .keywords = kKeywordsFastWideClose})};
// One reference oscillator keyword.
constexpr sParamDesc kParamsOneInternalExternal[] = {Param({.kind = kKeyword, .keywords = kKeywordsInternalExternal})};
// One marker type keyword.
constexpr sParamDesc kParamsOneNormalFixed[] = {Param({.kind = kKeyword, .keywords = kKeywordsNormalFixed})};
// One marker function keyword.
constexpr sParamDesc kParamsOneOffMaximumMinimum[] = {Param({.kind = kKeyword, .keywords = kKeywordsOffMaximumMinimum})};
// One trace type keyword, for :TRACe and :TRACe[:TYPE].
constexpr sParamDesc kParamsOneWriteAverageMaxhold[] = {Param({.kind = kKeyword, .keywords = kKeywordsWriteAverageMaxhold})};
// Two required parameters in this order: the table side keyword, then the file path.
constexpr sParamDesc kParamsOneBeforeAfterString[] = {Param({.kind = kKeyword, .keywords = kKeywordsBeforeAfter}), Param({.kind = kString})};
// One frequency mode keyword.
constexpr sParamDesc kParamsOneSweepList[] = {Param({.kind = kKeyword, .keywords = kKeywordsSweepList})};
// A list of frequencies, each with a unit from kFrequencyUnits; no MIN, MAX or DEF keywords are
// allowed.
constexpr sParamDesc kParamsNumbersFrequency[] = {Param({.kind = kNumberList, .units = kFrequencyUnits})};
// A power level in dBm, or MIN, MAX or DEF, used only by RLEVel.
constexpr sParamDesc kParamsNumberPowerLevel[] = {Param({.kind = kNumberOrKeyword, .keywords = kMinMaxDefault, .units = kPowerLevelUnits, .flags = kKeywordsAllowed})};
// One sweep trigger mode keyword.
constexpr sParamDesc kParamsOnePointSweepChannel[] = {Param({.kind = kKeyword, .keywords = kKeywordsPointSweepChannel})};
// A bare number with no unit, no keyword and no kOptional; *ESE, *SRE and LIST:FREQuency:POINts
// name it.
constexpr sParamDesc kParamsPlainNumber[] = {Param({.kind = kNumber})};
// One noise source state keyword.
constexpr sParamDesc kParamsOneNormalOnOff[] = {Param({.kind = kKeyword, .keywords = kKeywordsNormalOnOff})};
// One ENR mode keyword.
constexpr sParamDesc kParamsOneEnrThot[] = {Param({.kind = kKeyword, .keywords = kKeywordsEnrThot})};
// One DUT kind keyword.
constexpr sParamDesc kParamsOneAmplifierDownconvUpconv[] = {Param({.kind = kKeyword, .keywords = kKeywordsAmplifierDownconvUpconv})};
// One DUT local oscillator keyword.
constexpr sParamDesc kParamsOneFixedSwept[] = {Param({.kind = kKeyword, .keywords = kKeywordsFixedSwept})};
// One loss table mode keyword, shared by BEFore and AFTer.
constexpr sParamDesc kParamsOneOffTable[] = {Param({.kind = kKeyword, .keywords = kKeywordsOffTable})};
// One attenuation mode keyword.
constexpr sParamDesc kParamsOneDistortionNoiseOptimal[] = {Param({.kind = kKeyword, .keywords = kKeywordsDistortionNoiseOptimal})};
// One sideband keyword, shared by the two LOSCillator:OFFSet nodes.
constexpr sParamDesc kParamsOneLsbUsb[] = {Param({.kind = kKeyword, .keywords = kKeywordsLsbUsb})};

// The root level. Each row's id is the number its children name as .parent in kLevel1; the star
// commands carry kCommonCommand instead and have no children. A row without a handler, such as
// SYSTem, only leads to deeper rows. Because [:SENSe] is optional, by SCPI rules SENS:FREQ:STAR
// and FREQ:STAR reach the same node. :TRACe and :FORMat carry handlers as well as children, so the
// bare header and its optional child run the same code.
constexpr sTreeNode kLevel0[] = {
    Node({.keyword = "system", .shortLength = 4, .id = 1}),  // :SYSTem
    Node({.keyword = "trigger", .shortLength = 4, .id = 2}),  // :TRIGger
    Node({.keyword = "source", .shortLength = 4, .id = 3}),  // :SOURce
    Node({.keyword = "initiate", .shortLength = 4, .id = 4, .handler = HandleInitiate, .forms = kSetForm, .doc = {.what = "Starts one acquisition (a running one is restarted); refused with -213 while INIT:CONT is ON.", .serves = kNfmSam}}),  // :INITiate
    Node({.keyword = "abort", .shortLength = 4, .id = 5, .handler = HandleAbort, .forms = kSetForm, .doc = {.what = "Stops the running acquisition.", .serves = kNfmSam}}),  // :ABORt
    Node({.keyword = "sense", .shortLength = 4, .id = 6, .optional = true}),  // [:SENSe]
    Node({.keyword = "calculate", .shortLength = 4, .id = 7}),  // :CALCulate
    Node({.keyword = "display", .shortLength = 4, .id = 8}),  // :DISPlay
    Node({.keyword = "format", .shortLength = 4, .id = 9, .handler = HandleFormat, .forms = kBothForms, .params = kParamsOneAsciiRealNumberOpt, .doc = {.what = "Format of numeric answers: ASCii, or REAL,32 / REAL,64 (binary blocks, little-endian).", .serves = kNfmSam}}),  // :FORMat
    Node({.keyword = "mmemory", .shortLength = 4, .id = 10}),  // :MMEMory
    Node({.keyword = "instrument", .shortLength = 4, .id = 11, .handler = HandleInstrumentSelect, .forms = kBothForms, .params = kParamsOneNfigureSa, .doc = {.what = "Query: the session's personality, NFIG or SA. Set: its own personality is accepted, the other refused with -221 (fixed by the resource at open).", .serves = kNfmSam}}),  // :INSTrument
    Node({.keyword = "input", .shortLength = 3, .id = 12}),  // :INPut
    Node({.keyword = "idn", .id = kCommonCommand, .handler = HandleIdn, .forms = kQueryForm, .doc = {.what = "Identification of the receiver: maker, model, serial number, firmware.", .serves = kNfmSam}}),  // *IDN
    Node({.keyword = "stb", .id = kCommonCommand, .handler = HandleStb, .forms = kQueryForm, .doc = {.what = "Status byte as eight characters 0/1, bit 0 first.", .serves = kNfmSam}}),  // *STB
    Node({.keyword = "rst", .id = kCommonCommand, .handler = HandleReset, .forms = kSetForm, .doc = {.what = "Resets the receiver (DK_RESET); the server's own settings, measurements and tables stay.", .serves = kNfmSam}}),  // *RST
    Node({.keyword = "cls", .id = kCommonCommand, .handler = HandleCls, .forms = kSetForm, .doc = {.what = "Clears the error queue.", .serves = kNfmSam}}),  // *CLS
    Node({.keyword = "opc", .id = kCommonCommand, .handler = HandleOpc, .forms = kBothForms, .doc = {.what = "Set: marks operation complete. Query: waits until the running acquisition has data (at once when no run was started), then answers +1.", .serves = kNfmSam}}),  // *OPC
    Node({.keyword = "esr", .id = kCommonCommand, .handler = HandleEsr, .forms = kQueryForm, .doc = {.what = "Event status register, cleared by the reading.", .serves = kNfmSam}}),  // *ESR
    Node({.keyword = "wai", .id = kCommonCommand, .handler = HandleWai, .forms = kSetForm, .doc = {.what = "Holds the commands after it until the running acquisition has data (as *OPC? without an answer).", .serves = kNfmSam}}),  // *WAI
    Node({.keyword = "ese", .id = kCommonCommand, .handler = HandleEse, .forms = kBothForms, .params = kParamsPlainNumber, .doc = {.what = "Event status enable register, 0 to 255 (255 after open): *STB? bit 5 is set when the event status register has an enabled bit.", .serves = kNfmSam}}),  // *ESE
    Node({.keyword = "sre", .id = kCommonCommand, .handler = HandleSre, .forms = kBothForms, .params = kParamsPlainNumber, .doc = {.what = "Service request enable register, 0 to 255 (0 after open): *STB? bit 6 is set when the status byte has an enabled bit.", .serves = kNfmSam}}),  // *SRE
    Node({.keyword = "tst", .id = kCommonCommand, .handler = HandleTst, .forms = kQueryForm, .doc = {.what = "Self-test: 0 when the receiver answers an identification request, else 1 and -240 queued.", .serves = kNfmSam}}),  // *TST
    Node({.keyword = "opt", .id = kCommonCommand, .handler = HandleOpt, .forms = kQueryForm, .doc = {.what = "What the open learnt of the receiver: LIST (frequency lists), FRAC (fractional frequencies), SWEEP4 (four-value sweeps), PRESEL (preselector); 0 for none.", .serves = kNfmSam}}),  // *OPT
    Node({.keyword = "trace", .shortLength = 4, .id = 13, .handler = HandleTraceType, .forms = kBothForms, .params = kParamsOneWriteAverageMaxhold, .doc = {.what = "How sweeps combine into the trace: WRITe (each sweep replaces it), AVERage (the power average of AVER:COUN sweeps, then exponential with weight 1/COUN), MAXHold / MINHold (the largest / smallest power, analyser only: -221 in NFM). Restarts a running acquisition; a single INIT then takes AVER:COUN sweeps.", .serves = kNfmSam}}),  // :TRACe
};

// The second level; .parent names a kLevel0 id, so ERRor (parent 1) sits under SYSTem and
// FREQuency (parent 6) under [:SENSe]. In these rows each optional child repeats its parent's
// handler and doc, or neither has a handler, so :INITiate and :INITiate:IMMediate, or :TRACe and
// :TRACe:TYPE, run the same code. Rows whose handler is HandleNotImplemented carry no .doc.
// kSuffixToHandler on AUXiliary, WINDow and MARKer lets a header carry a number, such as MARK2,
// for the handler.
constexpr sTreeNode kLevel1[] = {
    Node({.keyword = "error", .shortLength = 3, .parent = 1, .id = 1, .handler = HandleNextError, .forms = kQueryForm, .doc = {.what = "Takes the oldest entry of the error queue: code,\"text\" (+0,\"No error\" when empty).", .serves = kNfmSam}}),  // :SYSTem:ERRor
    Node({.keyword = "active", .shortLength = 3, .parent = 1, .id = 2}),  // :SYSTem:ACTive
    Node({.keyword = "preset", .shortLength = 4, .parent = 1, .id = 3, .handler = HandleReset, .forms = kSetForm, .doc = {.what = "As *RST: resets the receiver; the server's settings stay.", .serves = kNfmSam}}),  // :SYSTem:PRESet
    Node({.keyword = "sequence", .shortLength = 3, .parent = 2, .id = 4, .optional = true}),  // :TRIGger[:SEQuence]
    Node({.keyword = "auxiliary", .shortLength = 3, .parent = 2, .id = 5, .suffix = kSuffixToHandler, .handler = HandleTriggerOutputState, .forms = kBothForms, .params = kParamsOneBoolean, .doc = {.what = "Trigger output on or off (only the keyword without a number, or 0).", .serves = kNfmSam}}),  // :TRIGger:AUXiliary<n>
    Node({.keyword = "continuous", .shortLength = 4, .parent = 4, .id = 6, .handler = HandleInitContinuous, .forms = kBothForms, .params = kParamsOneBoolean, .doc = {.what = "Acquires continuously (ON) or once per INIT (OFF); ON starts at once.", .serves = kNfmSam}}),  // :INITiate:CONTinuous
    Node({.keyword = "immediate", .shortLength = 3, .parent = 4, .id = 7, .optional = true, .handler = HandleInitiate, .forms = kSetForm, .doc = {.what = "Starts one acquisition (a running one is restarted); refused with -213 while INIT:CONT is ON.", .serves = kNfmSam}}),  // :INITiate[:IMMediate]
    Node({.keyword = "frequency", .shortLength = 4, .parent = 6, .id = 8, .handler = HandleFrequency, .forms = kBothForms, .params = kParamsNumberFrequency, .doc = {.what = "Fixed frequency: start and stop both set to it (zero span); the query answers the start.", .serves = kNfmSam}}),  // [:SENSe]:FREQuency
    Node({.keyword = "sweep", .shortLength = 3, .parent = 6, .id = 9}),  // [:SENSe]:SWEep
    Node({.keyword = "bandwidth", .shortLength = 4, .parent = 6, .id = 10, .handler = HandleBandwidth, .forms = kBothForms, .params = kParamsNumberFrequency, .doc = {.what = "Resolution bandwidth [Hz]; the query answers 0 until one is set.", .serves = kNfmSam}}),  // [:SENSe]:BANDwidth
    Node({.keyword = "correction", .shortLength = 4, .parent = 6, .id = 11, .handler = HandleCorrectionState, .forms = kBothForms, .params = kParamsOneBoolean, .doc = {.what = "Second-stage (receiver) correction of the noise figure on or off.", .serves = kNfm}}),  // [:SENSe]:CORRection
    Node({.keyword = "data", .parent = 7, .id = 12, .handler = HandleCalcData, .forms = kBothForms, .params = kParamsOneFdataSdataFmemBlockOpt, .doc = {.what = "Query: the selected measurement's trace (FDATA or SDATA), in the data format (FORMat). Set form: FMEM with its data is read and refused (-113).", .serves = kNfmSam}}),  // :CALCulate:DATA
    Node({.keyword = "format", .shortLength = 4, .parent = 7, .id = 13, .handler = HandleCalcFormat, .forms = kBothForms, .params = kParamsOneTemperatureMlinearMlogarithmic, .doc = {.what = "Unit of the selected measurement's trace: TEMPerature, MLINear, MLOGarithmic (NFM); MW, DBM, W, DBW, DBV, DBMV, DBUV, V, MV, UV, NV, DBMHz (SAM).", .serves = kNfmSam}}),  // :CALCulate:FORMat
    Node({.keyword = "parameter", .shortLength = 3, .parent = 7, .id = 14, .handler = HandleDefine, .forms = kSetForm, .params = kParamsStringOneNoiseTransmitPowcoldOpt, .doc = {.what = "Defines a measurement \"name\" of a class; without a class, NOISe (NFM) or POWer (SAM).", .serves = kNfmSam}}),  // :CALCulate:PARameter
    Node({.keyword = "catalog", .shortLength = 3, .parent = 8, .id = 15, .handler = HandleNotImplemented, .forms = kQueryForm}),  // :DISPlay:CATalog
    Node({.keyword = "visible", .shortLength = 3, .parent = 8, .id = 16, .handler = HandleNotImplemented, .forms = kBothForms, .params = kParamsOneBoolean}),  // :DISPlay:VISible
    Node({.keyword = "data", .parent = 9, .id = 17, .optional = true, .handler = HandleFormat, .forms = kBothForms, .params = kParamsOneAsciiRealNumberOpt, .doc = {.what = "Format of numeric answers: ASCii, or REAL,32 / REAL,64 (binary blocks, little-endian).", .serves = kNfmSam}}),  // :FORMat[:DATA]
    Node({.keyword = "load", .parent = 10, .id = 18, .handler = HandleLoadState, .forms = kSetForm, .params = kParamsString, .doc = {.what = "Instrument state files are not loaded: -113 for .gpr/.s1p/.s2p, else an invalid-parameter status.", .serves = 0}}),  // :MMEMory:LOAD
    Node({.keyword = "store", .shortLength = 4, .parent = 10, .id = 19, .handler = HandleNotImplemented, .forms = kSetForm, .params = kParamsString}),  // :MMEMory:STORe
    Node({.keyword = "catalog", .shortLength = 3, .parent = 11, .id = 20, .handler = HandleInstrumentCatalog, .forms = kQueryForm, .params = kParamsString, .doc = {.what = "The personalities: nfigure,sa.", .serves = kNfmSam}}),  // :INSTrument:CATalog
    Node({.keyword = "select", .shortLength = 3, .parent = 11, .id = 21, .optional = true, .handler = HandleInstrumentSelect, .forms = kBothForms, .params = kParamsOneNfigureSa, .doc = {.what = "Query: the session's personality, NFIG or SA. Set: its own personality is accepted, the other refused with -221 (fixed by the resource at open).", .serves = kNfmSam}}),  // :INSTrument[:SELect]
    Node({.keyword = "noise", .shortLength = 4, .parent = 6, .id = 22}),  // [:SENSe]:NOISe
    Node({.keyword = "power", .shortLength = 3, .parent = 6, .id = 23}),  // [:SENSe]:POWer
    Node({.keyword = "if", .parent = 6, .id = 24, .handler = HandleIfAttenuation, .forms = kBothForms, .params = kParamsNumberRatio, .doc = {.what = "IF attenuation [dB]; the query reads it from the receiver.", .serves = kNfm}}),  // [:SENSe]:IF
    Node({.keyword = "detector", .shortLength = 3, .parent = 6, .id = 25, .handler = HandleDetector, .forms = kBothForms, .params = kParamsOneSampleNormalPositive, .doc = {.what = "Display detector of each trace point.", .serves = kSam}}),  // [:SENSe]:DETector
    Node({.keyword = "roscillator", .shortLength = 4, .parent = 6, .id = 26}),  // [:SENSe]:ROSCillator
    Node({.keyword = "window", .shortLength = 4, .parent = 8, .id = 27, .suffix = kSuffixToHandler, .handler = HandleNotImplemented, .forms = kBothForms, .params = kParamsOneBoolean}),  // :DISPlay:WINDow<n>
    Node({.keyword = "coupling", .shortLength = 4, .parent = 12, .id = 28, .handler = HandleInputCoupling, .forms = kBothForms, .params = kParamsOneAcDc, .doc = {.what = "Input coupling: AC or DC.", .serves = kSam}}),  // :INPut:COUPling
    Node({.keyword = "power", .shortLength = 3, .parent = 12, .id = 29, .handler = HandleInputPower, .forms = kBothForms, .params = kParamsOneBoolean, .doc = {.what = "Input power switch on or off.", .serves = kSam}}),  // :INPut:POWer
    Node({.keyword = "set", .parent = 1, .id = 30, .handler = HandleNotImplemented, .forms = kSetForm, .params = kParamsString}),  // :SYSTem:SET
    Node({.keyword = "create", .shortLength = 3, .parent = 10, .id = 31, .handler = HandleNotImplemented, .forms = kSetForm, .params = kParamsStringOneNoiseTransmitPowcoldPlainNumberOpt}),  // :MMEMory:CREate
    Node({.keyword = "mclass", .shortLength = 3, .parent = 1, .id = 32}),  // :SYSTem:MCLass
    Node({.keyword = "marker", .shortLength = 4, .parent = 7, .id = 33, .suffix = kSuffixToHandler, .handler = HandleMarkerState, .forms = kBothForms, .params = kParamsOneBoolean, .doc = {.what = "Marker 1 to 4 on or off (on: at the sweep's centre point); off also ends its function.", .serves = kNfmSam}}),  // :CALCulate:MARKer<n>
    Node({.keyword = "nfigure", .shortLength = 4, .parent = 6, .id = 34}),  // [:SENSe]:NFIGure
    Node({.keyword = "list", .parent = 6, .id = 35}),  // [:SENSe]:LIST
    Node({.keyword = "smoothing", .shortLength = 3, .parent = 7, .id = 36, .handler = HandleNotImplemented, .forms = kBothForms, .params = kParamsOneBoolean}),  // :CALCulate:SMOothing
    Node({.keyword = "math", .parent = 7, .id = 37}),  // :CALCulate:MATH
    Node({.keyword = "nfigure", .shortLength = 4, .parent = 3, .id = 38}),  // :SOURce:NFIGure
    Node({.keyword = "average", .shortLength = 4, .parent = 6, .id = 39, .handler = HandleAverageState, .forms = kBothForms, .params = kParamsOneBoolean, .doc = {.what = "Trace averaging on (TRACe:TYPE AVERage) or off (back to WRITe; a hold stays).", .serves = kNfmSam}}),  // [:SENSe]:AVERage
    Node({.keyword = "type", .parent = 13, .id = 40, .optional = true, .handler = HandleTraceType, .forms = kBothForms, .params = kParamsOneWriteAverageMaxhold, .doc = {.what = "How sweeps combine into the trace: WRITe (each sweep replaces it), AVERage (the power average of AVER:COUN sweeps, then exponential with weight 1/COUN), MAXHold / MINHold (the largest / smallest power, analyser only: -221 in NFM). Restarts a running acquisition; a single INIT then takes AVER:COUN sweeps.", .serves = kNfmSam}}),  // :TRACe[:TYPE]
};

// The third level, with parents from kLevel1: POINts (parent 9) is [:SENSe]:SWEep:POINts. The
// keyword state recurs under many parents here, so only parent and keyword together single out a
// row. OFFSet and LOAD[:STATe] carry serves 0: they are documented but served by neither
// personality. SWEep:TIME is query-only and lets an active run go on.
constexpr sTreeNode kLevel2[] = {
    Node({.keyword = "next", .parent = 1, .id = 1, .optional = true, .handler = HandleNextError, .forms = kQueryForm, .doc = {.what = "Takes the oldest entry of the error queue: code,\"text\" (+0,\"No error\" when empty).", .serves = kNfmSam}}),  // :SYSTem:ERRor[:NEXT]
    Node({.keyword = "count", .shortLength = 4, .parent = 1, .id = 2, .handler = HandleErrorCount, .forms = kQueryForm, .doc = {.what = "Number of entries in the error queue.", .serves = kNfmSam}}),  // :SYSTem:ERRor:COUNt
    Node({.keyword = "channel", .shortLength = 4, .parent = 2, .id = 3}),  // :SYSTem:ACTive:CHANnel
    Node({.keyword = "measurement", .shortLength = 4, .parent = 2, .id = 4}),  // :SYSTem:ACTive:MEASurement
    Node({.keyword = "source", .shortLength = 4, .parent = 4, .id = 5, .handler = HandleTriggerSource, .forms = kBothForms, .params = kParamsOneImmediateExternal, .doc = {.what = "Trigger source: IMMediate (free run) or EXTernal.", .serves = kNfmSam}}),  // :TRIGger[:SEQuence]:SOURce
    Node({.keyword = "slope", .shortLength = 4, .parent = 4, .id = 6, .handler = HandleNotImplemented, .forms = kBothForms, .params = kParamsOnePositiveNegative}),  // :TRIGger[:SEQuence]:SLOPe
    Node({.keyword = "duration", .shortLength = 3, .parent = 5, .id = 7, .handler = HandleTriggerDuration, .forms = kBothForms, .params = kParamsNumberTime, .doc = {.what = "Length of the trigger output pulse [s].", .serves = kNfmSam}}),  // :TRIGger:AUXiliary<n>:DURation
    Node({.keyword = "output", .shortLength = 4, .parent = 5, .id = 8, .optional = true, .handler = HandleTriggerOutputState, .forms = kBothForms, .params = kParamsOneBoolean, .doc = {.what = "Trigger output on or off.", .serves = kNfmSam}}),  // :TRIGger:AUXiliary<n>[:OUTPut]
    Node({.keyword = "interval", .shortLength = 3, .parent = 5, .id = 9, .handler = HandleTriggerInterval, .forms = kBothForms, .params = kParamsOnePointSweepAuxiliary, .doc = {.what = "When the trigger output fires: each point, sweep, auxiliary, pulse or PLL lock.", .serves = kNfmSam}}),  // :TRIGger:AUXiliary<n>:INTerval
    Node({.keyword = "ipolarity", .shortLength = 4, .parent = 5, .id = 10, .handler = HandleTriggerInputPolarity, .forms = kBothForms, .params = kParamsOnePositiveNegative, .doc = {.what = "Active edge of the trigger input.", .serves = kNfmSam}}),  // :TRIGger:AUXiliary<n>:IPOLarity
    Node({.keyword = "opolarity", .shortLength = 4, .parent = 5, .id = 11, .handler = HandleTriggerOutputPolarity, .forms = kBothForms, .params = kParamsOnePositiveNegative, .doc = {.what = "Polarity of the trigger output.", .serves = kNfmSam}}),  // :TRIGger:AUXiliary<n>:OPOLarity
    Node({.keyword = "cw", .parent = 8, .id = 12, .optional = true, .handler = HandleFrequency, .forms = kBothForms, .params = kParamsNumberFrequency, .doc = {.what = "Fixed frequency: start and stop both set to it (zero span); the query answers the start.", .serves = kNfmSam}}),  // [:SENSe]:FREQuency[:CW]
    Node({.keyword = "fixed", .shortLength = 3, .parent = 8, .id = 13, .optional = true, .handler = HandleFrequency, .forms = kBothForms, .params = kParamsNumberFrequency, .doc = {.what = "Fixed frequency: start and stop both set to it (zero span); the query answers the start.", .serves = kNfmSam}}),  // [:SENSe]:FREQuency[:FIXed]
    Node({.keyword = "start", .shortLength = 4, .parent = 8, .id = 14, .handler = HandleStartFrequency, .forms = kBothForms, .params = kParamsNumberFrequency, .doc = {.what = "First frequency of the sweep.", .serves = kNfmSam}}),  // [:SENSe]:FREQuency:STARt
    Node({.keyword = "stop", .parent = 8, .id = 15, .handler = HandleStopFrequency, .forms = kBothForms, .params = kParamsNumberFrequency, .doc = {.what = "Last frequency of the sweep.", .serves = kNfmSam}}),  // [:SENSe]:FREQuency:STOP
    Node({.keyword = "center", .shortLength = 4, .parent = 8, .id = 16, .handler = HandleCenterFrequency, .forms = kBothForms, .params = kParamsNumberFrequency, .doc = {.what = "Centre of the sweep; the span shrinks where needed to stay within the frequency range.", .serves = kNfmSam}}),  // [:SENSe]:FREQuency:CENTer
    Node({.keyword = "span", .parent = 8, .id = 17, .handler = HandleSpan, .forms = kBothForms, .params = kParamsNumberFrequency, .doc = {.what = "Width of the sweep about its centre, clipped to the frequency range.", .serves = kNfmSam}}),  // [:SENSe]:FREQuency:SPAN
    Node({.keyword = "offset", .shortLength = 4, .parent = 8, .id = 18, .handler = HandleFrequencyOffset, .forms = kBothForms, .params = kParamsNumberFrequency, .doc = {.what = "Checked (-222 beyond 40 GHz) but not served: -113.", .serves = 0}}),  // [:SENSe]:FREQuency:OFFSet
    Node({.keyword = "points", .shortLength = 4, .parent = 9, .id = 19, .handler = HandleSweepPoints, .forms = kBothForms, .params = kParamsNumber, .doc = {.what = "Points of the sweep.", .serves = kNfmSam}}),  // [:SENSe]:SWEep:POINts
    Node({.keyword = "trigger", .shortLength = 4, .parent = 9, .id = 20}),  // [:SENSe]:SWEep:TRIGger
    Node({.keyword = "type", .parent = 9, .id = 21}),  // [:SENSe]:SWEep:TYPE
    Node({.keyword = "resolution", .shortLength = 3, .parent = 10, .id = 22, .optional = true, .handler = HandleBandwidth, .forms = kBothForms, .params = kParamsNumberFrequency, .doc = {.what = "Resolution bandwidth [Hz]; the query answers 0 until one is set.", .serves = kNfmSam}}),  // [:SENSe]:BANDwidth[:RESolution]
    Node({.keyword = "state", .shortLength = 4, .parent = 11, .id = 23, .optional = true, .handler = HandleCorrectionState, .forms = kBothForms, .params = kParamsOneBoolean, .doc = {.what = "Second-stage (receiver) correction of the noise figure on or off.", .serves = kNfm}}),  // [:SENSe]:CORRection[:STATe]
    Node({.keyword = "collect", .shortLength = 4, .parent = 11, .id = 24}),  // [:SENSe]:CORRection:COLLect
    Node({.keyword = "catalog", .shortLength = 3, .parent = 14, .id = 25, .handler = HandleCatalog, .forms = kQueryForm, .params = kParamsString, .doc = {.what = "The defined measurements: \"name,Class,...\".", .serves = kNfmSam}}),  // :CALCulate:PARameter:CATalog
    Node({.keyword = "define", .shortLength = 3, .parent = 14, .id = 26, .optional = true, .handler = HandleDefine, .forms = kSetForm, .params = kParamsStringOneNoiseTransmitPowcoldOpt, .doc = {.what = "Defines a measurement \"name\" of a class; without a class, NOISe (NFM) or POWer (SAM).", .serves = kNfmSam}}),  // :CALCulate:PARameter[:DEFine]
    Node({.keyword = "delete", .shortLength = 3, .parent = 14, .id = 27, .handler = HandleDelete, .forms = kSetForm, .params = kParamsString, .doc = {.what = "Deletes a measurement (\"\" deletes all); stops the run.", .serves = kNfmSam}}),  // :CALCulate:PARameter:DELete
    Node({.keyword = "select", .shortLength = 3, .parent = 14, .id = 28, .handler = HandleSelect, .forms = kBothForms, .params = kParamsString, .doc = {.what = "Selects the measurement that CALC:DATA? and CALC:FORM act on; the query answers its name (- when none).", .serves = kNfmSam}}),  // :CALCulate:PARameter:SELect
    Node({.keyword = "correction", .shortLength = 4, .parent = 18, .id = 29, .handler = HandleLoadCorrection, .forms = kSetForm, .params = kParamsString, .doc = {.what = "Loads the calibration table from a file (frequency [Hz], noise power, gain factor per line).", .serves = kNfm}}),  // :MMEMory:LOAD:CORRection
    Node({.keyword = "enr", .parent = 18, .id = 30, .handler = HandleLoadEnr, .forms = kSetForm, .params = kParamsString, .doc = {.what = "Loads the ENR table of the noise source from a file (frequency [Hz], ENR [dB] per line).", .serves = kNfm}}),  // :MMEMory:LOAD:ENR
    Node({.keyword = "correction", .shortLength = 4, .parent = 19, .id = 31, .handler = HandleStoreCorrection, .forms = kSetForm, .params = kParamsString, .doc = {.what = "Writes the calibration table to a file.", .serves = kNfm}}),  // :MMEMory:STORe:CORRection
    Node({.keyword = "average", .shortLength = 4, .parent = 22, .id = 32, .handler = HandleNoiseAverage, .forms = kBothForms, .params = kParamsNumber, .doc = {.what = "Averages per point (whole count).", .serves = kNfm}}),  // [:SENSe]:NOISe:AVERage
    Node({.keyword = "delay", .shortLength = 3, .parent = 22, .id = 33, .handler = HandleNoiseDelay, .forms = kBothForms, .params = kParamsNumberTime, .doc = {.what = "Settling delay after the noise source switches [s].", .serves = kNfm}}),  // [:SENSe]:NOISe:DELay
    Node({.keyword = "temperature", .shortLength = 4, .parent = 22, .id = 34, .handler = HandleAmbientTemperature, .forms = kBothForms, .params = kParamsNumber, .doc = {.what = "Ambient temperature [K] (whole kelvin).", .serves = kNfm}}),  // [:SENSe]:NOISe:TEMPerature
    Node({.keyword = "rf", .parent = 23, .id = 35, .optional = true}),  // [:SENSe]:POWer[:RF]
    Node({.keyword = "attenuation", .shortLength = 3, .parent = 24, .id = 36, .handler = HandleIfAttenuation, .forms = kBothForms, .params = kParamsNumberRatio, .doc = {.what = "IF attenuation [dB]; the query reads it from the receiver.", .serves = kNfm}}),  // [:SENSe]:IF:ATTenuation
    Node({.keyword = "synthesis", .shortLength = 4, .parent = 8, .id = 37, .handler = HandleSynthesis, .forms = kBothForms, .params = kParamsOneFastWideClose, .doc = {.what = "Synthesiser mode: FAST, WIDE, CLOSe.", .serves = kSam}}),  // [:SENSe]:FREQuency:SYNThesis
    // Short form FUNC, as everywhere else in SCPI: "DET:FUNC NORM" must reach the detector.
    Node({.keyword = "function", .shortLength = 4, .parent = 25, .id = 38, .optional = true, .handler = HandleDetector, .forms = kBothForms, .params = kParamsOneSampleNormalPositive, .doc = {.what = "Display detector of each trace point.", .serves = kSam}}),  // [:SENSe]:DETector[:FUNCtion]
    Node({.keyword = "external", .shortLength = 3, .parent = 26, .id = 39}),  // [:SENSe]:ROSCillator:EXTernal
    Node({.keyword = "source", .shortLength = 4, .parent = 26, .id = 40, .handler = HandleRoscSource, .forms = kBothForms, .params = kParamsOneInternalExternal, .doc = {.what = "Reference oscillator: INTernal or EXTernal.", .serves = kNfmSam}}),  // [:SENSe]:ROSCillator:SOURce
    Node({.keyword = "trace", .shortLength = 4, .parent = 27, .id = 41, .suffix = kSuffixToHandler, .handler = HandleNotImplemented, .forms = kBothForms, .params = kParamsOneBoolean}),  // :DISPlay:WINDow<n>:TRACe<n>
    Node({.keyword = "video", .shortLength = 3, .parent = 10, .id = 42, .handler = HandleVideoBandwidth, .forms = kBothForms, .params = kParamsNumberFrequency, .doc = {.what = "Video bandwidth [Hz].", .serves = kSam}}),  // [:SENSe]:BANDwidth:VIDeo
    Node({.keyword = "state", .shortLength = 4, .parent = 29, .id = 43, .optional = true, .handler = HandleInputPower, .forms = kBothForms, .params = kParamsOneBoolean, .doc = {.what = "Input power switch on or off.", .serves = kSam}}),  // :INPut:POWer[:STATe]
    Node({.keyword = "catalog", .shortLength = 3, .parent = 32, .id = 44, .handler = HandleNotImplemented, .forms = kQueryForm}),  // :SYSTem:MCLass:CATalog
    Node({.keyword = "aoff", .parent = 33, .id = 45, .handler = HandleMarkerAllOff, .forms = kSetForm, .doc = {.what = "Turns every marker off.", .serves = kNfmSam}}),  // :CALCulate:MARKer<n>:AOFF
    Node({.keyword = "state", .shortLength = 4, .parent = 33, .id = 46, .optional = true, .handler = HandleMarkerState, .forms = kBothForms, .params = kParamsOneBoolean, .doc = {.what = "Marker 1 to 4 on or off (on: at the sweep's centre point); off also ends its function.", .serves = kNfmSam}}),  // :CALCulate:MARKer<n>[:STATe]
    Node({.keyword = "discrete", .shortLength = 4, .parent = 33, .id = 47, .handler = HandleNotImplemented, .forms = kBothForms, .params = kParamsOneBoolean}),  // :CALCulate:MARKer<n>:DISCrete
    Node({.keyword = "type", .parent = 33, .id = 48, .handler = HandleNotImplemented, .forms = kBothForms, .params = kParamsOneNormalFixed}),  // :CALCulate:MARKer<n>:TYPE
    Node({.keyword = "x", .parent = 33, .id = 49, .handler = HandleMarkerX, .forms = kBothForms, .params = kParamsNumberFrequency, .doc = {.what = "Set: puts the marker on the trace point nearest the frequency (its function turns OFF). Query: that point's frequency [Hz]; -221 while the marker is off.", .serves = kNfmSam}}),  // :CALCulate:MARKer<n>:X
    Node({.keyword = "y", .parent = 33, .id = 50, .handler = HandleMarkerY, .forms = kQueryForm, .params = kParamsString, .doc = {.what = "The trace's value at the marker, in the measurement's format (CALC:FORM); -303 before a trace, -221 while the marker is off.", .serves = kNfmSam}}),  // :CALCulate:MARKer<n>:Y
    Node({.keyword = "function", .shortLength = 4, .parent = 33, .id = 51, .handler = HandleMarkerFunction, .forms = kBothForms, .params = kParamsOneOffMaximumMinimum, .doc = {.what = "Marker function: MAXimum (highest point), MINimum (lowest), TARGet (first point reaching the TARGet level), OFF; runs at once on the trace (-303 before one, 255 when nothing qualifies).", .serves = kNfmSam}}),  // :CALCulate:MARKer<n>:FUNCtion
    Node({.keyword = "target", .shortLength = 4, .parent = 33, .id = 52, .handler = HandleMarkerTarget, .forms = kBothForms, .params = kParamsNumber, .doc = {.what = "Level the TARGet function looks for, in the trace's format.", .serves = kNfmSam}}),  // :CALCulate:MARKer<n>:TARGet
    Node({.keyword = "loss", .parent = 18, .id = 53, .handler = HandleLoadLoss, .forms = kSetForm, .params = kParamsOneBeforeAfterString, .doc = {.what = "Loads the loss table BEFore or AFTer the DUT from a file (frequency [Hz], loss [dB] per line).", .serves = kNfm}}),  // :MMEMory:LOAD:LOSS
    Node({.keyword = "correction", .shortLength = 4, .parent = 34, .id = 54}),  // [:SENSe]:NFIGure:CORRection
    Node({.keyword = "state", .shortLength = 4, .parent = 18, .id = 55, .optional = true, .handler = HandleLoadState, .forms = kSetForm, .params = kParamsString, .doc = {.what = "Instrument state files are not loaded: -113 for .gpr/.s1p/.s2p, else an invalid-parameter status.", .serves = 0}}),  // :MMEMory:LOAD[:STATe]
    Node({.keyword = "state", .shortLength = 4, .parent = 19, .id = 56, .optional = true, .handler = HandleNotImplemented, .forms = kSetForm, .params = kParamsString}),  // :MMEMory:STORe[:STATe]
    Node({.keyword = "activate", .shortLength = 3, .parent = 27, .id = 57, .handler = HandleNotImplemented, .forms = kSetForm}),  // :DISPlay:WINDow<n>:ACTivate
    Node({.keyword = "mode", .parent = 8, .id = 58, .handler = HandleFrequencyMode, .forms = kBothForms, .params = kParamsOneSweepList, .doc = {.what = "SWEep (start, stop, points) or LIST (LIST:FREQ); LIST only on receivers that take lists (-108 otherwise).", .serves = kNfm}}),  // [:SENSe]:FREQuency:MODE
    Node({.keyword = "frequency", .shortLength = 4, .parent = 35, .id = 59, .handler = HandleListFrequency, .forms = kSetForm, .params = kParamsNumbersFrequency, .doc = {.what = "The frequency list: numbers with units, or one block of little-endian binary64 [Hz].", .serves = kNfm}}),  // [:SENSe]:LIST:FREQuency
    Node({.keyword = "state", .shortLength = 4, .parent = 36, .id = 60, .optional = true, .handler = HandleNotImplemented, .forms = kBothForms, .params = kParamsOneBoolean}),  // :CALCulate:SMOothing[:STATe]
    Node({.keyword = "aperture", .shortLength = 4, .parent = 36, .id = 61, .handler = HandleNotImplemented, .forms = kBothForms, .params = kParamsNumber}),  // :CALCulate:SMOothing:APERture
    Node({.keyword = "state", .shortLength = 4, .parent = 27, .id = 62, .optional = true, .handler = HandleNotImplemented, .forms = kBothForms, .params = kParamsOneBoolean}),  // :DISPlay:WINDow<n>[:STATe]
    Node({.keyword = "catalog", .shortLength = 3, .parent = 27, .id = 63, .handler = HandleNotImplemented, .forms = kQueryForm}),  // :DISPlay:WINDow<n>:CATalog
    Node({.keyword = "rlevel", .shortLength = 4, .parent = 23, .id = 64, .handler = HandleReferenceLevel, .forms = kBothForms, .params = kParamsNumberPowerLevel, .doc = {.what = "Reference level [dBm].", .serves = kSam}}),  // [:SENSe]:POWer:RLEVel
    Node({.keyword = "create", .shortLength = 3, .parent = 37, .id = 65, .handler = HandleNotImplemented, .forms = kSetForm, .params = kParamsString}),  // :CALCulate:MATH:CREate
    Node({.keyword = "function", .shortLength = 4, .parent = 37, .id = 66, .handler = HandleNotImplemented, .forms = kBothForms, .params = kParamsString}),  // :CALCulate:MATH:FUNCtion
    Node({.keyword = "source", .shortLength = 4, .parent = 37, .id = 67, .suffix = kSuffixToHandler, .handler = HandleNotImplemented, .forms = kBothForms, .params = kParamsString}),  // :CALCulate:MATH:SOURce<n>
    Node({.keyword = "calibration", .shortLength = 3, .parent = 34, .id = 68}),  // [:SENSe]:NFIGure:CALibration
    Node({.keyword = "noise", .shortLength = 4, .parent = 38, .id = 69}),  // :SOURce:NFIGure:NOISe
    Node({.keyword = "mode", .parent = 34, .id = 70}),  // [:SENSe]:NFIGure:MODE
    Node({.keyword = "maximum", .shortLength = 3, .parent = 33, .id = 71, .handler = HandleMarkerMaximum, .forms = kSetForm, .doc = {.what = "Puts the marker on the trace's highest point (within the user domain when set).", .serves = kNfmSam}}),  // :CALCulate:MARKer<n>:MAXimum
    Node({.keyword = "peak", .parent = 33, .id = 72}),  // :CALCulate:MARKer<n>:PEAK
    Node({.keyword = "count", .shortLength = 4, .parent = 39, .id = 73, .handler = HandleAverageCount, .forms = kBothForms, .params = kParamsNumber, .doc = {.what = "Sweeps an average takes, 1 to 10000 (10 after open): the running mean of the first COUNt sweeps, then exponential with weight 1/COUNt; a single INIT with averaging or a hold takes COUNt sweeps.", .serves = kNfmSam}}),  // [:SENSe]:AVERage:COUNt
    Node({.keyword = "state", .shortLength = 4, .parent = 39, .id = 74, .optional = true, .handler = HandleAverageState, .forms = kBothForms, .params = kParamsOneBoolean, .doc = {.what = "Trace averaging on (TRACe:TYPE AVERage) or off (back to WRITe; a hold stays).", .serves = kNfmSam}}),  // [:SENSe]:AVERage[:STATe]
    Node({.keyword = "time", .parent = 9, .id = 75, .handler = HandleSweepTime, .forms = kQueryForm, .doc = {.what = "Query: the predicted time of the next sweep [s] from the current settings and what the receiver reports of itself: its own acquisition time where it sweeps, else the host path's tunings and run requests (each paced by the relay's 20 ms pause) and the samples they stream. An active run goes on with its trace.", .serves = kNfmSam}}),  // [:SENSe]:SWEep:TIME
};

// The fourth level, with parents from kLevel2: DELete:ALL and DELete[:NAME] both hang under DELete
// (27). AUXiliary<n>[:OUTPut]:ENABle sits under the optional OUTPut and shares
// HandleTriggerOutputState with it and with AUXiliary<n>, so AUX, AUX:OUTP and AUX:OUTP:ENAB reach
// one handler. MAXimum's NEXT, LEFT and RIGHt move a marker, and PEAK:EXCursion sets how far a
// peak must rise for them.
constexpr sTreeNode kLevel3[] = {
    Node({.keyword = "enable", .shortLength = 4, .parent = 8, .id = 1, .handler = HandleTriggerOutputState, .forms = kBothForms, .params = kParamsOneBoolean, .doc = {.what = "Trigger output on or off.", .serves = kNfmSam}}),  // :TRIGger:AUXiliary<n>[:OUTPut]:ENABle
    Node({.keyword = "mode", .parent = 20, .id = 2, .handler = HandleSweepTriggerMode, .forms = kBothForms, .params = kParamsOnePointSweepChannel, .doc = {.what = "Query: the sweep trigger mode. Set: the trigger input is sent again unchanged.", .serves = kNfmSam}}),  // [:SENSe]:SWEep:TRIGger:MODE
    Node({.keyword = "guided", .shortLength = 4, .parent = 24, .id = 3}),  // [:SENSe]:CORRection:COLLect:GUIDed
    Node({.keyword = "all", .parent = 27, .id = 4, .handler = HandleDeleteAll, .forms = kSetForm, .doc = {.what = "Deletes every measurement; stops the run.", .serves = kNfmSam}}),  // :CALCulate:PARameter:DELete:ALL
    Node({.keyword = "name", .parent = 27, .id = 5, .optional = true, .handler = HandleDelete, .forms = kSetForm, .params = kParamsString, .doc = {.what = "Deletes a measurement (\"\" deletes all); stops the run.", .serves = kNfmSam}}),  // :CALCulate:PARameter:DELete[:NAME]
    Node({.keyword = "count", .shortLength = 4, .parent = 32, .id = 6, .optional = true, .handler = HandleNoiseAverage, .forms = kBothForms, .params = kParamsNumber, .doc = {.what = "Averages per point (whole count).", .serves = kNfm}}),  // [:SENSe]:NOISe:AVERage[:COUNt]
    Node({.keyword = "ambient", .shortLength = 3, .parent = 34, .id = 7, .optional = true, .handler = HandleAmbientTemperature, .forms = kBothForms, .params = kParamsNumber, .doc = {.what = "Ambient temperature [K] (whole kelvin).", .serves = kNfm}}),  // [:SENSe]:NOISe:TEMPerature[:AMBient]
    Node({.keyword = "attenuation", .shortLength = 3, .parent = 35, .id = 8, .handler = HandleRfAttenuation, .forms = kBothForms, .params = kParamsNumberRatio, .doc = {.what = "RF attenuation [dB]; the query reads it from the receiver.", .serves = kNfm}}),  // [:SENSe]:POWer[:RF]:ATTenuation
    Node({.keyword = "gain", .parent = 35, .id = 9, .handler = HandleRfGain, .forms = kBothForms, .params = kParamsOneBoolean, .doc = {.what = "Preamplifier on or off.", .serves = kSam}}),  // [:SENSe]:POWer[:RF]:GAIN
    Node({.keyword = "padjust", .shortLength = 4, .parent = 35, .id = 10, .handler = HandlePowerAdjust, .forms = kBothForms, .params = kParamsNumber, .doc = {.what = "Preselector adjustment.", .serves = kSam}}),  // [:SENSe]:POWer[:RF]:PADJust
    Node({.keyword = "auto", .parent = 37, .id = 11, .handler = HandleSynthesisAuto, .forms = kBothForms, .params = kParamsOneBoolean, .doc = {.what = "Synthesiser mode chosen by the receiver (ON) or as set (OFF).", .serves = kSam}}),  // [:SENSe]:FREQuency:SYNThesis:AUTO
    Node({.keyword = "state", .shortLength = 4, .parent = 37, .id = 12, .optional = true, .handler = HandleSynthesis, .forms = kBothForms, .params = kParamsOneFastWideClose, .doc = {.what = "Synthesiser mode: FAST, WIDE, CLOSe.", .serves = kSam}}),  // [:SENSe]:FREQuency:SYNThesis[:STATe]
    Node({.keyword = "frequency", .shortLength = 4, .parent = 39, .id = 13, .handler = HandleRoscExtFrequency, .forms = kBothForms, .params = kParamsNumberFrequency, .doc = {.what = "Frequency of the external reference [Hz].", .serves = kNfmSam}}),  // [:SENSe]:ROSCillator:EXTernal:FREQuency
    Node({.keyword = "bandwidth", .shortLength = 4, .parent = 17, .id = 14}),  // [:SENSe]:FREQuency:SPAN:BANDwidth
    Node({.keyword = "auto", .parent = 22, .id = 15, .handler = HandleBandwidthAuto, .forms = kBothForms, .params = kParamsOneBoolean, .doc = {.what = "ON: the RBW follows span / FREQ:SPAN:BAND:RAT on the 1-3-10 steps (a zero span keeps it); off after open; BAND sets it OFF.", .serves = kNfmSam}}),  // [:SENSe]:BANDwidth[:RESolution]:AUTO
    Node({.keyword = "auto", .parent = 42, .id = 16, .handler = HandleVideoBandwidthAuto, .forms = kBothForms, .params = kParamsOneBoolean, .doc = {.what = "ON (after open): the VBW follows RBW * BAND:VID:RAT; BAND:VID sets it OFF.", .serves = kSam}}),  // [:SENSe]:BANDwidth:VIDeo:AUTO
    Node({.keyword = "ratio", .shortLength = 3, .parent = 42, .id = 17, .handler = HandleVideoBandwidthRatio, .forms = kBothForms, .params = kParamsNumber, .doc = {.what = "VBW / RBW of the coupled VBW, 0.001 to 1000, default 1.", .serves = kSam}}),  // [:SENSe]:BANDwidth:VIDeo:RATio
    Node({.keyword = "y", .parent = 41, .id = 18}),  // :DISPlay:WINDow<n>:TRACe<n>:Y
    Node({.keyword = "tracking", .shortLength = 4, .parent = 51, .id = 19, .handler = HandleMarkerTracking, .forms = kBothForms, .params = kParamsOneBoolean, .doc = {.what = "ON: the marker's function runs again on every new trace.", .serves = kNfmSam}}),  // :CALCulate:MARKer<n>:FUNCtion:TRACking
    Node({.keyword = "domain", .shortLength = 3, .parent = 51, .id = 20}),  // :CALCulate:MARKer<n>:FUNCtion:DOMain
    Node({.keyword = "select", .shortLength = 3, .parent = 51, .id = 21, .optional = true, .handler = HandleMarkerFunction, .forms = kBothForms, .params = kParamsOneOffMaximumMinimum, .doc = {.what = "Marker function: MAXimum (highest point), MINimum (lowest), TARGet (first point reaching the TARGet level), OFF; runs at once on the trace (-303 before one, 255 when nothing qualifies).", .serves = kNfmSam}}),  // :CALCulate:MARKer<n>:FUNCtion[:SELect]
    Node({.keyword = "value", .shortLength = 3, .parent = 52, .id = 22, .optional = true, .handler = HandleMarkerTarget, .forms = kBothForms, .params = kParamsNumber, .doc = {.what = "Level the TARGet function looks for, in the trace's format.", .serves = kNfmSam}}),  // :CALCulate:MARKer<n>:TARGet[:VALue]
    Node({.keyword = "loss", .parent = 54, .id = 23}),  // [:SENSe]:NFIGure:CORRection:LOSS
    Node({.keyword = "points", .shortLength = 4, .parent = 59, .id = 24, .handler = HandleListPoints, .forms = kQueryForm, .params = kParamsPlainNumber, .doc = {.what = "Entries in the frequency list.", .serves = kNfm}}),  // [:SENSe]:LIST:FREQuency:POINts
    Node({.keyword = "state", .shortLength = 4, .parent = 41, .id = 25, .optional = true, .handler = HandleNotImplemented, .forms = kBothForms, .params = kParamsOneBoolean}),  // :DISPlay:WINDow<n>:TRACe<n>[:STATe]
    Node({.keyword = "attenuation", .shortLength = 3, .parent = 64, .id = 26}),  // [:SENSe]:POWer:RLEVel:ATTenuation
    Node({.keyword = "state", .shortLength = 4, .parent = 68, .id = 27, .handler = HandleCorrectionState, .forms = kBothForms, .params = kParamsOneBoolean, .doc = {.what = "Second-stage correction on or off (as CORRection).", .serves = kNfm}}),  // [:SENSe]:NFIGure:CALibration:STATe
    Node({.keyword = "initiate", .shortLength = 4, .parent = 68, .id = 28, .handler = HandleCalibrate, .forms = kSetForm, .doc = {.what = "Calibrates the receiver with the noise source (the correction table).", .serves = kNfm}}),  // [:SENSe]:NFIGure:CALibration:INITiate
    Node({.keyword = "delete", .shortLength = 3, .parent = 68, .id = 29, .handler = HandleCalibrationDelete, .forms = kSetForm, .doc = {.what = "Deletes the calibration: the correction table returns to its default.", .serves = kNfm}}),  // [:SENSe]:NFIGure:CALibration:DELete
    Node({.keyword = "state", .shortLength = 4, .parent = 69, .id = 30, .handler = HandleNoiseSourceState, .forms = kBothForms, .params = kParamsOneNormalOnOff, .doc = {.what = "Noise source: NORMal (switched by the measurement), ON or OFF.", .serves = kNfmSam}}),  // :SOURce:NFIGure:NOISe:STATe
    Node({.keyword = "enr", .parent = 54, .id = 31}),  // [:SENSe]:NFIGure:CORRection:ENR
    Node({.keyword = "mode", .parent = 54, .id = 32, .handler = HandleEnrMode, .forms = kBothForms, .params = kParamsOneEnrThot, .doc = {.what = "Noise source by its ENR table (ENR) or by its hot temperature (THOT).", .serves = kNfm}}),  // [:SENSe]:NFIGure:CORRection:MODE
    Node({.keyword = "dut", .parent = 70, .id = 33, .handler = HandleDutType, .forms = kBothForms, .params = kParamsOneAmplifierDownconvUpconv, .doc = {.what = "Kind of DUT: AMPLifier, DOWNconverter, UPConverter.", .serves = kNfm}}),  // [:SENSe]:NFIGure:MODE:DUT
    Node({.keyword = "downconv", .shortLength = 4, .parent = 70, .id = 34}),  // [:SENSe]:NFIGure:MODE:DOWNconv
    Node({.keyword = "upconv", .shortLength = 3, .parent = 70, .id = 35}),  // [:SENSe]:NFIGure:MODE:UPConv
    Node({.keyword = "next", .parent = 71, .id = 36, .handler = HandleMarkerNextPeak, .forms = kSetForm, .doc = {.what = "Moves the marker to the highest peak below its level (255 when there is none).", .serves = kNfmSam}}),  // :CALCulate:MARKer<n>:MAXimum:NEXT
    Node({.keyword = "left", .parent = 71, .id = 37, .handler = HandleMarkerPeakLeft, .forms = kSetForm, .doc = {.what = "Moves the marker to the nearest peak on its left (255 when there is none).", .serves = kNfmSam}}),  // :CALCulate:MARKer<n>:MAXimum:LEFT
    Node({.keyword = "right", .shortLength = 4, .parent = 71, .id = 38, .handler = HandleMarkerPeakRight, .forms = kSetForm, .doc = {.what = "Moves the marker to the nearest peak on its right (255 when there is none).", .serves = kNfmSam}}),  // :CALCulate:MARKer<n>:MAXimum:RIGHt
    Node({.keyword = "excursion", .shortLength = 3, .parent = 72, .id = 39, .handler = HandlePeakExcursion, .forms = kBothForms, .params = kParamsNumberRatio, .doc = {.what = "How far a peak must rise above the trace on both sides to count for NEXT, LEFT, RIGHT [dB], 0 to 200, default 6; shared by all markers.", .serves = kNfmSam}}),  // :CALCulate:MARKer<n>:PEAK:EXCursion
};

// The fifth level, with parents from kLevel3. Several rows share a keyword but not a parent: IF
// and LOSCillator appear under DOWNconv (34) and UPConv (35), and LOSCillator again under MODE:DUT
// (33), where alone it has a handler. Rows without a handler, such as LOSS:BEFore or Y[:SCALe],
// exist only to carry rows in kLevel5.
constexpr sTreeNode kLevel4[] = {
    Node({.keyword = "initiate", .shortLength = 4, .parent = 3, .id = 1, .handler = HandleCalibrate, .forms = kSetForm, .doc = {.what = "Calibrates the receiver with the noise source (the correction table).", .serves = kNfm}}),  // [:SENSe]:CORRection:COLLect:GUIDed:INITiate
    Node({.keyword = "state", .shortLength = 4, .parent = 9, .id = 2, .optional = true, .handler = HandleRfGain, .forms = kBothForms, .params = kParamsOneBoolean, .doc = {.what = "Preamplifier on or off.", .serves = kSam}}),  // [:SENSe]:POWer[:RF]:GAIN[:STATe]
    Node({.keyword = "state", .shortLength = 4, .parent = 11, .id = 3, .optional = true, .handler = HandleSynthesisAuto, .forms = kBothForms, .params = kParamsOneBoolean, .doc = {.what = "Synthesiser mode chosen by the receiver (ON) or as set (OFF).", .serves = kSam}}),  // [:SENSe]:FREQuency:SYNThesis:AUTO[:STATe]
    Node({.keyword = "resolution", .shortLength = 3, .parent = 14, .id = 4, .optional = true}),  // [:SENSe]:FREQuency:SPAN:BANDwidth[:RESolution]
    Node({.keyword = "scale", .shortLength = 4, .parent = 18, .id = 5, .optional = true}),  // :DISPlay:WINDow<n>:TRACe<n>:Y[:SCALe]
    Node({.keyword = "user", .parent = 20, .id = 6, .handler = HandleMarkerUserDomain, .forms = kBothForms, .params = kParamsNumber, .doc = {.what = "Searches within USER:STARt..STOP (not 0) or over the whole trace (0).", .serves = kNfmSam}}),  // :CALCulate:MARKer<n>:FUNCtion:DOMain:USER
    Node({.keyword = "before", .shortLength = 3, .parent = 23, .id = 7}),  // [:SENSe]:NFIGure:CORRection:LOSS:BEFore
    Node({.keyword = "after", .shortLength = 3, .parent = 23, .id = 8}),  // [:SENSe]:NFIGure:CORRection:LOSS:AFTer
    Node({.keyword = "source", .shortLength = 4, .parent = 19, .id = 9, .handler = HandleNotImplemented, .forms = kBothForms, .params = kParamsString}),  // :CALCulate:MARKer<n>:FUNCtion:TRACking:SOURce
    Node({.keyword = "auto", .parent = 26, .id = 10, .optional = true}),  // [:SENSe]:POWer:RLEVel:ATTenuation[:AUTO]
    Node({.keyword = "thot", .parent = 31, .id = 11, .handler = HandleHotTemperature, .forms = kBothForms, .params = kParamsNumber, .doc = {.what = "Hot temperature of the noise source [K] (whole kelvin).", .serves = kNfm}}),  // [:SENSe]:NFIGure:CORRection:ENR:THOT
    Node({.keyword = "if", .parent = 34, .id = 12}),  // [:SENSe]:NFIGure:MODE:DOWNconv:IF
    Node({.keyword = "if", .parent = 35, .id = 13}),  // [:SENSe]:NFIGure:MODE:UPConv:IF
    Node({.keyword = "loscillator", .shortLength = 4, .parent = 34, .id = 14}),  // [:SENSe]:NFIGure:MODE:DOWNconv:LOSCillator
    Node({.keyword = "loscillator", .shortLength = 4, .parent = 35, .id = 15}),  // [:SENSe]:NFIGure:MODE:UPConv:LOSCillator
    Node({.keyword = "loscillator", .shortLength = 4, .parent = 33, .id = 16, .handler = HandleDutLoMode, .forms = kBothForms, .params = kParamsOneFixedSwept, .doc = {.what = "Local oscillator of a frequency-converting DUT: FIXed or SWEPt.", .serves = kNfm}}),  // [:SENSe]:NFIGure:MODE:DUT:LOSCillator
};

// The sixth level, with parents from kLevel4. The four FREQuency rows and the two OFFSet rows tell
// downconverter from upconverter by parent alone (14 and 16 cite DOWNconv's IF 12 and LOSCillator
// 14; 15 and 17 cite UPConv's 13 and 15), each with its own handler. [:RF] under [:AUTO] has no
// handler and leads only to LIMit in kLevel6.
constexpr sTreeNode kLevel5[] = {
    Node({.keyword = "immediate", .shortLength = 3, .parent = 1, .id = 1, .optional = true, .handler = HandleCalibrate, .forms = kSetForm, .doc = {.what = "Calibrates the receiver with the noise source (the correction table).", .serves = kNfm}}),  // [:SENSe]:CORRection:COLLect:GUIDed:INITiate[:IMMediate]
    Node({.keyword = "ratio", .shortLength = 3, .parent = 4, .id = 2, .handler = HandleSpanBandwidthRatio, .forms = kBothForms, .params = kParamsNumber, .doc = {.what = "Span / RBW of the coupled RBW, 1 to 10000, default 100.", .serves = kNfmSam}}),  // [:SENSe]:FREQuency:SPAN:BANDwidth[:RESolution]:RATio
    Node({.keyword = "rlevel", .shortLength = 4, .parent = 5, .id = 3, .handler = HandleNotImplemented, .forms = kBothForms, .params = kParamsNumber}),  // :DISPlay:WINDow<n>:TRACe<n>:Y[:SCALe]:RLEVel
    Node({.keyword = "start", .shortLength = 4, .parent = 6, .id = 4, .handler = HandleMarkerUserStart, .forms = kBothForms, .params = kParamsNumberFrequency, .doc = {.what = "Lowest frequency the marker's searches consider [Hz]; setting it restricts them.", .serves = kNfmSam}}),  // :CALCulate:MARKer<n>:FUNCtion:DOMain:USER:STARt
    Node({.keyword = "stop", .parent = 6, .id = 5, .handler = HandleMarkerUserStop, .forms = kBothForms, .params = kParamsNumberFrequency, .doc = {.what = "Highest frequency the marker's searches consider [Hz]; setting it restricts them.", .serves = kNfmSam}}),  // :CALCulate:MARKer<n>:FUNCtion:DOMain:USER:STOP
    Node({.keyword = "range", .shortLength = 4, .parent = 6, .id = 6, .handler = HandleNotImplemented, .forms = kBothForms, .params = kParamsNumber}),  // :CALCulate:MARKer<n>:FUNCtion:DOMain:USER:RANGe
    Node({.keyword = "mode", .parent = 7, .id = 7, .handler = HandleLossBeforeMode, .forms = kBothForms, .params = kParamsOneOffTable, .doc = {.what = "Loss table before the DUT: OFF or TABLe.", .serves = kNfm}}),  // [:SENSe]:NFIGure:CORRection:LOSS:BEFore:MODE
    Node({.keyword = "mode", .parent = 8, .id = 8, .handler = HandleLossAfterMode, .forms = kBothForms, .params = kParamsOneOffTable, .doc = {.what = "Loss table after the DUT: OFF or TABLe.", .serves = kNfm}}),  // [:SENSe]:NFIGure:CORRection:LOSS:AFTer:MODE
    Node({.keyword = "auto", .parent = 5, .id = 9, .handler = HandleNotImplemented, .forms = kSetForm}),  // :DISPlay:WINDow<n>:TRACe<n>:Y[:SCALe]:AUTO
    Node({.keyword = "pdivision", .shortLength = 4, .parent = 5, .id = 10, .handler = HandleNotImplemented, .forms = kBothForms, .params = kParamsNumber}),  // :DISPlay:WINDow<n>:TRACe<n>:Y[:SCALe]:PDIVision
    Node({.keyword = "rposition", .shortLength = 4, .parent = 5, .id = 11, .handler = HandleNotImplemented, .forms = kBothForms, .params = kParamsNumber}),  // :DISPlay:WINDow<n>:TRACe<n>:Y[:SCALe]:RPOSition
    Node({.keyword = "rf", .parent = 10, .id = 12, .optional = true}),  // [:SENSe]:POWer:RLEVel:ATTenuation[:AUTO][:RF]
    Node({.keyword = "mode", .parent = 10, .id = 13, .handler = HandleAttenuationMode, .forms = kBothForms, .params = kParamsOneDistortionNoiseOptimal, .doc = {.what = "How the attenuation follows the reference level: DISTortion, NOISe, OPTimal, FRF.", .serves = kSam}}),  // [:SENSe]:POWer:RLEVel:ATTenuation[:AUTO]:MODE
    Node({.keyword = "frequency", .shortLength = 4, .parent = 12, .id = 14, .handler = HandleDownIfFrequency, .forms = kBothForms, .params = kParamsNumberFrequency, .doc = {.what = "IF of a downconverting DUT [Hz].", .serves = kNfmSam}}),  // [:SENSe]:NFIGure:MODE:DOWNconv:IF:FREQuency
    Node({.keyword = "frequency", .shortLength = 4, .parent = 13, .id = 15, .handler = HandleUpIfFrequency, .forms = kBothForms, .params = kParamsNumberFrequency, .doc = {.what = "IF of an upconverting DUT [Hz].", .serves = kNfmSam}}),  // [:SENSe]:NFIGure:MODE:UPConv:IF:FREQuency
    Node({.keyword = "frequency", .shortLength = 4, .parent = 14, .id = 16, .handler = HandleDownLoFrequency, .forms = kBothForms, .params = kParamsNumberFrequency, .doc = {.what = "LO of a downconverting DUT [Hz].", .serves = kNfmSam}}),  // [:SENSe]:NFIGure:MODE:DOWNconv:LOSCillator:FREQuency
    Node({.keyword = "frequency", .shortLength = 4, .parent = 15, .id = 17, .handler = HandleUpLoFrequency, .forms = kBothForms, .params = kParamsNumberFrequency, .doc = {.what = "LO of an upconverting DUT [Hz].", .serves = kNfmSam}}),  // [:SENSe]:NFIGure:MODE:UPConv:LOSCillator:FREQuency
    Node({.keyword = "offset", .shortLength = 4, .parent = 14, .id = 18, .handler = HandleDownSideband, .forms = kBothForms, .params = kParamsOneLsbUsb, .doc = {.what = "Sideband of a downconverting DUT: LSB or USB.", .serves = kNfm}}),  // [:SENSe]:NFIGure:MODE:DOWNconv:LOSCillator:OFFSet
    Node({.keyword = "offset", .shortLength = 4, .parent = 15, .id = 19, .handler = HandleUpSideband, .forms = kBothForms, .params = kParamsOneLsbUsb, .doc = {.what = "Sideband of an upconverting DUT: LSB or USB (stored and answered only).", .serves = kNfm}}),  // [:SENSe]:NFIGure:MODE:UPConv:LOSCillator:OFFSet
};

// The deepest level: LIMit under [:RF] (kLevel5 id 12). Because [:AUTO] and [:RF] are both
// optional, POW:RLEV:ATT:LIM and POW:RLEV:ATT:AUTO:RF:LIM name the same node, which only the
// noise-figure meter serves.
constexpr sTreeNode kLevel6[] = {
    Node({.keyword = "limit", .shortLength = 3, .parent = 12, .id = 1, .handler = HandleAttenuationLimit, .forms = kBothForms, .params = kParamsNumberRatio, .doc = {.what = "Lower limit of the automatic attenuation [dB].", .serves = kNfm}}),  // [:SENSe]:POWer:RLEVel:ATTenuation[:AUTO][:RF]:LIMit
};

// Index n holds the rows at depth n with their count from std::size, and a row at index n names
// its parent among the rows at index n - 1. A deeper level would need its own entry here as well.
constexpr STree kLevels[] = {
    {kLevel0, std::size(kLevel0)},
    {kLevel1, std::size(kLevel1)},
    {kLevel2, std::size(kLevel2)},
    {kLevel3, std::size(kLevel3)},
    {kLevel4, std::size(kLevel4)},
    {kLevel5, std::size(kLevel5)},
    {kLevel6, std::size(kLevel6)},
};

// clang-format on

}  // namespace

// Returns kLevels as the command tree; the rows are constexpr and nothing is built at run time, so
// every call sees the same rows.
CommandTree Levels() {
    return kLevels;
}

}  // namespace vinstr::scpi
