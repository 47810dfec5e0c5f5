// The command vocabulary of the instrument: 197 nodes level by level, with
// their parameter descriptors and keyword lists. One line per node; the
// comment gives the header in SCPI notation.
#include "CommandTree.h"

#include <iterator>

#include "Handlers.h"

namespace vinstr::scpi {
namespace {

// Pairs each lower-case suffix with its factor to hertz: 'mhz' carries 1000000, so 2.5 with that
// suffix stands for 2.5 × 1000000 = 2500000 Hz. Descriptors name it with std::size as its count,
// so the count follows the table when a unit is added.
constexpr sUnit kFrequencyUnits[] = {{"hz", 1}, {"khz", 1000}, {"mhz", 1000000}, {"ghz", 1000000000}};
// Factors to seconds, down to 'ns' at 0.000000001: 20 with 'ms' stands for 20 × 0.001 = 0.02 s.
// Only kParamsNumberTime uses it, for the auxiliary trigger duration and the noise delay.
constexpr sUnit kTimeUnits[] = {{"s", 1}, {"ms", 0.001}, {"us", 0.000001}, {"ns", 0.000000001}};
// A single factor of 1, so a level in dBm passes unscaled; kParamsNumberPowerLevel attaches it to
// the reference level.
constexpr sUnit kPowerLevelUnits[] = {{"dbm", 1}};
// dB with factor 1, reached through kParamsNumberRatio by the IF, IF and RF attenuation and
// attenuation limit headers.
constexpr sUnit kRatioUnits[] = {{"db", 1}};

// Keyword entries follow the same short-form convention as the node rows: the number counts the
// leading letters of the short form, -1 when the whole word is it, so 'ascii' 3 gives ASC while
// 'real' stays REAL.
constexpr sKeyword kKeywordsAsciiReal[] = {{"ascii", 3}, {"real", -1}};
// The SCPI words MIN, MAX and DEF, shared by kParamsNumber, kParamsNumberFrequency,
// kParamsNumberTime, kParamsNumberRatio and kParamsNumberPowerLevel, and by the second entry of
// the FORMat list.
constexpr sKeyword kMinMaxDefault[] = {{"minimum", 3}, {"maximum", 3}, {"default", 3}};
// Read by :INSTrument and :INSTrument[:SELect]; 'nfigure' needs 4 letters, NFIG.
constexpr sKeyword kKeywordsNfigureSa[] = {{"nfigure", 4}, {"sa", -1}};
// Short and long forms coincide for all four words, hence -1 each; '0' and '1' are matched here as
// words. Every kParamsOneBoolean node, from :TRIGger:AUXiliary<n> to the marker and window states,
// goes through this table.
constexpr sKeyword kBoolean[] = {{"off", -1}, {"on", -1}, {"0", -1}, {"1", -1}};
// Three whole-word keywords, used only by :CALCulate:DATA as the first of its two entries.
constexpr sKeyword kKeywordsFdataSdataFmem[] = {{"fdata", -1}, {"sdata", -1}, {"fmem", -1}};
// Fifteen entries for :CALCulate:FORMat: three long words with 4-letter short forms, TEMP, MLIN
// and MLOG, then eleven unit-like words matched whole, and 'dbmhz' with 4.
constexpr sKeyword kKeywordsTemperatureMlinearMlogarithmic[] = {{"temperature", 4}, {"mlinear", 4}, {"mlogarithmic", 4}, {"mw", -1}, {"dbm", -1}, {"w", -1}, {"dbw", -1}, {"dbv", -1}, {"dbmv", -1}, {"dbuv", -1}, {"v", -1}, {"mv", -1}, {"uv", -1}, {"nv", -1}, {"dbmhz", 4}};
// With 4-letter short forms 'powcold' and 'powhot' begin POWC and POWH, apart from POW, the
// 3-letter form of 'power'. Used as the second entry of PARameter[:DEFine] and of MMEMory:CREate.
constexpr sKeyword kKeywordsNoiseTransmitPowcold[] = {{"noise", 4}, {"transmit", 4}, {"powcold", 4}, {"powhot", 4}, {"power", 3}};
// For DETector and DETector[:FUNCtion]: POS and NEG take 3 letters, 'user' matches only whole, the
// rest shorten to 4.
constexpr sKeyword kKeywordsSampleNormalPositive[] = {{"sample", 4}, {"normal", 4}, {"positive", 3}, {"negative", 3}, {"user", -1}, {"average", 4}};
constexpr sKeyword kKeywordsAcDc[] = {{"ac", -1}, {"dc", -1}};
// IMM and EXT, the choices of :TRIGger[:SEQuence]:SOURce.
constexpr sKeyword kKeywordsImmediateExternal[] = {{"immediate", 3}, {"external", 3}};
// POS and NEG, shared by the trigger slope and by both auxiliary polarities.
constexpr sKeyword kKeywordsPositiveNegative[] = {{"positive", 3}, {"negative", 3}};
// The choices of :TRIGger:AUXiliary<n>:INTerval, with short forms POIN, SWE, AUX, PULS and LOCK.
constexpr sKeyword kKeywordsPointSweepAuxiliary[] = {{"point", 4}, {"sweep", 3}, {"auxiliary", 3}, {"pulse", 4}, {"lockpll", 4}};
// For SYNThesis and SYNThesis[:STATe]; 'fast' and 'wide' match whole, 'close' shortens to CLOS.
constexpr sKeyword kKeywordsFastWideClose[] = {{"fast", -1}, {"wide", -1}, {"close", 4}};
constexpr sKeyword kKeywordsInternalExternal[] = {{"internal", 3}, {"external", 3}};
constexpr sKeyword kKeywordsNormalFixed[] = {{"normal", 4}, {"fixed", 3}};
// For MARKer<n>:FUNCtion and its [:SELect]: 'off' matches whole, MAX and MIN take 3 letters,
// 'target' TARG.
constexpr sKeyword kKeywordsOffMaximumMinimum[] = {{"off", -1}, {"maximum", 3}, {"minimum", 3}, {"target", 4}};
// BEF and AFT, the first entry of :MMEMory:LOAD:LOSS, ahead of its string.
constexpr sKeyword kKeywordsBeforeAfter[] = {{"before", 3}, {"after", 3}};
constexpr sKeyword kKeywordsSweepList[] = {{"sweep", 3}, {"list", -1}};
// For :SWEep:TRIGger:MODE; each long word has a 3- or 4-letter short form, SWE being the only 3.
constexpr sKeyword kKeywordsPointSweepChannel[] = {{"point", 4}, {"sweep", 3}, {"channel", 4}, {"trace", 4}, {"npoint", 4}};
// Unlike kBoolean it holds no '0' or '1': :SOURce:NFIGure:NOISe:STATe lists NORM, ON and OFF.
constexpr sKeyword kKeywordsNormalOnOff[] = {{"normal", 4}, {"on", -1}, {"off", -1}};
constexpr sKeyword kKeywordsEnrThot[] = {{"enr", -1}, {"thot", -1}};
// DUT types with short forms AMPL, DOWN and UPC.
constexpr sKeyword kKeywordsAmplifierDownconvUpconv[] = {{"amplifier", 4}, {"downconv", 4}, {"upconv", 3}};
// FIX or SWEP, for the DUT local oscillator mode.
constexpr sKeyword kKeywordsFixedSwept[] = {{"fixed", 3}, {"swept", 4}};
// OFF or TABL, shared by the before and after loss modes.
constexpr sKeyword kKeywordsOffTable[] = {{"off", -1}, {"table", 4}};
// Attenuation modes DIST, NOIS and OPT, with 'frf' matched only whole.
constexpr sKeyword kKeywordsDistortionNoiseOptimal[] = {{"distortion", 4}, {"noise", 4}, {"optimal", 3}, {"frf", -1}};
// Shared by both LOSCillator:OFFSet headers, DOWNconv and UPConv.
constexpr sKeyword kKeywordsLsbUsb[] = {{"lsb", -1}, {"usb", -1}};

// Each descriptor entry takes its keyword and unit counts from std::size, so they follow the
// tables; the node rows, by contrast, write the number of descriptors they take by hand, and it
// matches the array length, 2 here for :FORMat and :FORMat[:DATA].
constexpr sParamDesc kParamsOneAsciiRealNumberOpt[] = {{3, kKeywordsAsciiReal, std::size(kKeywordsAsciiReal), nullptr, 0, 0}, {4, kMinMaxDefault, std::size(kMinMaxDefault), nullptr, 0, 6}};
constexpr sParamDesc kParamsOneNfigureSa[] = {{3, kKeywordsNfigureSa, std::size(kKeywordsNfigureSa), nullptr, 0, 0}};
constexpr sParamDesc kParamsOneBoolean[] = {{3, kBoolean, std::size(kBoolean), nullptr, 0, 0}};
// One frequency-unit entry with MIN/MAX/DEF, the most widely shared descriptor: frequency,
// bandwidth, marker X and the IF and LO frequency headers all use it.
constexpr sParamDesc kParamsNumberFrequency[] = {{4, kMinMaxDefault, std::size(kMinMaxDefault), kFrequencyUnits, std::size(kFrequencyUnits), 2}};
// A keyword entry followed by an entry with no tables, for :CALCulate:DATA, whose row gives 2.
constexpr sParamDesc kParamsOneFdataSdataFmemBlockOpt[] = {{3, kKeywordsFdataSdataFmem, std::size(kKeywordsFdataSdataFmem), nullptr, 0, 0}, {7, nullptr, 0, nullptr, 0, 4}};
constexpr sParamDesc kParamsOneTemperatureMlinearMlogarithmic[] = {{3, kKeywordsTemperatureMlinearMlogarithmic, std::size(kKeywordsTemperatureMlinearMlogarithmic), nullptr, 0, 0}};
// An entry with no tables, then the keyword entry; PARameter and PARameter[:DEFine] both take
// these 2.
constexpr sParamDesc kParamsStringOneNoiseTransmitPowcoldOpt[] = {{6, nullptr, 0, nullptr, 0, 0}, {3, kKeywordsNoiseTransmitPowcold, std::size(kKeywordsNoiseTransmitPowcold), nullptr, 0, 4}};
// A single entry with no tables, shared by the load, store, parameter-name and catalog headers.
constexpr sParamDesc kParamsString[] = {{6, nullptr, 0, nullptr, 0, 0}};
constexpr sParamDesc kParamsNumberRatio[] = {{4, kMinMaxDefault, std::size(kMinMaxDefault), kRatioUnits, std::size(kRatioUnits), 2}};
constexpr sParamDesc kParamsOneSampleNormalPositive[] = {{3, kKeywordsSampleNormalPositive, std::size(kKeywordsSampleNormalPositive), nullptr, 0, 0}};
constexpr sParamDesc kParamsOneAcDc[] = {{3, kKeywordsAcDc, std::size(kKeywordsAcDc), nullptr, 0, 0}};
// The longest list, 3 entries, used only by :MMEMory:CREate, whose row gives 3.
constexpr sParamDesc kParamsStringOneNoiseTransmitPowcoldPlainNumberOpt[] = {{6, nullptr, 0, nullptr, 0, 0}, {3, kKeywordsNoiseTransmitPowcold, std::size(kKeywordsNoiseTransmitPowcold), nullptr, 0, 0}, {2, nullptr, 0, nullptr, 0, 4}};
constexpr sParamDesc kParamsOneImmediateExternal[] = {{3, kKeywordsImmediateExternal, std::size(kKeywordsImmediateExternal), nullptr, 0, 0}};
constexpr sParamDesc kParamsOnePositiveNegative[] = {{3, kKeywordsPositiveNegative, std::size(kKeywordsPositiveNegative), nullptr, 0, 0}};
constexpr sParamDesc kParamsNumberTime[] = {{4, kMinMaxDefault, std::size(kMinMaxDefault), kTimeUnits, std::size(kTimeUnits), 2}};
constexpr sParamDesc kParamsOnePointSweepAuxiliary[] = {{3, kKeywordsPointSweepAuxiliary, std::size(kKeywordsPointSweepAuxiliary), nullptr, 0, 0}};
// MIN/MAX/DEF with no unit table, for counts, temperatures and several headers handled by
// HandleNotImplemented.
constexpr sParamDesc kParamsNumber[] = {{4, kMinMaxDefault, std::size(kMinMaxDefault), nullptr, 0, 2}};
constexpr sParamDesc kParamsOneFastWideClose[] = {{3, kKeywordsFastWideClose, std::size(kKeywordsFastWideClose), nullptr, 0, 0}};
constexpr sParamDesc kParamsOneInternalExternal[] = {{3, kKeywordsInternalExternal, std::size(kKeywordsInternalExternal), nullptr, 0, 0}};
constexpr sParamDesc kParamsOneNormalFixed[] = {{3, kKeywordsNormalFixed, std::size(kKeywordsNormalFixed), nullptr, 0, 0}};
constexpr sParamDesc kParamsOneOffMaximumMinimum[] = {{3, kKeywordsOffMaximumMinimum, std::size(kKeywordsOffMaximumMinimum), nullptr, 0, 0}};
// Keyword entry first, string second, for :MMEMory:LOAD:LOSS with count 2.
constexpr sParamDesc kParamsOneBeforeAfterString[] = {{3, kKeywordsBeforeAfter, std::size(kKeywordsBeforeAfter), nullptr, 0, 0}, {6, nullptr, 0, nullptr, 0, 0}};
constexpr sParamDesc kParamsOneSweepList[] = {{3, kKeywordsSweepList, std::size(kKeywordsSweepList), nullptr, 0, 0}};
// No keyword table but the frequency units; used only by :LIST:FREQuency, a set-only header.
constexpr sParamDesc kParamsNumbersFrequency[] = {{5, nullptr, 0, kFrequencyUnits, std::size(kFrequencyUnits), 0}};
constexpr sParamDesc kParamsNumberPowerLevel[] = {{4, kMinMaxDefault, std::size(kMinMaxDefault), kPowerLevelUnits, std::size(kPowerLevelUnits), 2}};
constexpr sParamDesc kParamsOnePointSweepChannel[] = {{3, kKeywordsPointSweepChannel, std::size(kKeywordsPointSweepChannel), nullptr, 0, 0}};
// An entry with neither table, used by :LIST:FREQuency:POINts, which only answers queries.
constexpr sParamDesc kParamsPlainNumber[] = {{2, nullptr, 0, nullptr, 0, 0}};
constexpr sParamDesc kParamsOneNormalOnOff[] = {{3, kKeywordsNormalOnOff, std::size(kKeywordsNormalOnOff), nullptr, 0, 0}};
constexpr sParamDesc kParamsOneEnrThot[] = {{3, kKeywordsEnrThot, std::size(kKeywordsEnrThot), nullptr, 0, 0}};
constexpr sParamDesc kParamsOneAmplifierDownconvUpconv[] = {{3, kKeywordsAmplifierDownconvUpconv, std::size(kKeywordsAmplifierDownconvUpconv), nullptr, 0, 0}};
constexpr sParamDesc kParamsOneFixedSwept[] = {{3, kKeywordsFixedSwept, std::size(kKeywordsFixedSwept), nullptr, 0, 0}};
constexpr sParamDesc kParamsOneOffTable[] = {{3, kKeywordsOffTable, std::size(kKeywordsOffTable), nullptr, 0, 0}};
constexpr sParamDesc kParamsOneDistortionNoiseOptimal[] = {{3, kKeywordsDistortionNoiseOptimal, std::size(kKeywordsDistortionNoiseOptimal), nullptr, 0, 0}};
constexpr sParamDesc kParamsOneLsbUsb[] = {{3, kKeywordsLsbUsb, std::size(kKeywordsLsbUsb), nullptr, 0, 0}};

// Read against their trailing comments, the fields are: the lower-case keyword; how many leading
// letters form the short form, -1 when it is the whole word; the id of the parent one level up, 0
// here; the row's own id, its 1-based position in the level; 1 where the comment brackets the
// keyword; 2 where it shows <n>; the handler; the accepted forms; the descriptor array and its
// hand-written count. The six common commands carry -1 as their own id, so no deeper row can name
// them as parent.
constexpr sTreeNode kLevel0[] = {
    {"system", 4, 0, 1, 0, 1, nullptr, 0, nullptr, 0},  // :SYSTem
    {"trigger", 4, 0, 2, 0, 1, nullptr, 0, nullptr, 0},  // :TRIGger
    {"source", 4, 0, 3, 0, 1, nullptr, 0, nullptr, 0},  // :SOURce
    {"initiate", 4, 0, 4, 0, 1, HandleInitiate, kSetForm, nullptr, 0},  // :INITiate
    {"abort", 4, 0, 5, 0, 1, HandleAbort, kSetForm, nullptr, 0},  // :ABORt
    {"sense", 4, 0, 6, 1, 1, nullptr, 0, nullptr, 0},  // [:SENSe]
    {"calculate", 4, 0, 7, 0, 1, nullptr, 0, nullptr, 0},  // :CALCulate
    {"display", 4, 0, 8, 0, 1, nullptr, 0, nullptr, 0},  // :DISPlay
    {"format", 4, 0, 9, 0, 1, HandleFormat, kQueryForm | kSetForm, kParamsOneAsciiRealNumberOpt, 2},  // :FORMat
    {"mmemory", 4, 0, 10, 0, 1, nullptr, 0, nullptr, 0},  // :MMEMory
    {"instrument", 4, 0, 11, 0, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsOneNfigureSa, 1},  // :INSTrument
    {"input", 3, 0, 12, 0, 1, nullptr, 0, nullptr, 0},  // :INPut
    {"idn", -1, 0, -1, 0, 1, HandleIdn, kQueryForm, nullptr, 0},  // *IDN
    {"stb", -1, 0, -1, 0, 1, HandleStb, kQueryForm, nullptr, 0},  // *STB
    {"rst", -1, 0, -1, 0, 1, HandleReset, kSetForm, nullptr, 0},  // *RST
    {"cls", -1, 0, -1, 0, 1, HandleCls, kSetForm, nullptr, 0},  // *CLS
    {"opc", -1, 0, -1, 0, 1, HandleOpc, kQueryForm | kSetForm, nullptr, 0},  // *OPC
    {"esr", -1, 0, -1, 0, 1, HandleEsr, kQueryForm, nullptr, 0},  // *ESR
};

// Parents are ids from kLevel0: 'error' names 1, the id of 'system', giving :SYSTem:ERRor.
// 'catalog', 'power', 'data' and 'nfigure' each appear twice, and only the parent id tells those
// rows apart. In every pair in this file where an optional child sits under a node with a handler,
// both rows carry the same handler and descriptors, as :FORMat and :FORMat[:DATA] do, so the
// header ends in the same place with or without the bracketed keyword. Rows with no handler and
// forms 0 only lead to deeper rows.
constexpr sTreeNode kLevel1[] = {
    {"error", 3, 1, 1, 0, 1, HandleNextError, kQueryForm, nullptr, 0},  // :SYSTem:ERRor
    {"active", 3, 1, 2, 0, 1, nullptr, 0, nullptr, 0},  // :SYSTem:ACTive
    {"preset", 4, 1, 3, 0, 1, HandleReset, kSetForm, nullptr, 0},  // :SYSTem:PRESet
    {"sequence", 3, 2, 4, 1, 1, nullptr, 0, nullptr, 0},  // :TRIGger[:SEQuence]
    {"auxiliary", 3, 2, 5, 0, 2, HandleTriggerOutputState, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // :TRIGger:AUXiliary<n>
    {"continuous", 4, 4, 6, 0, 1, HandleInitContinuous, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // :INITiate:CONTinuous
    {"immediate", 3, 4, 7, 1, 1, HandleInitiate, kSetForm, nullptr, 0},  // :INITiate[:IMMediate]
    {"frequency", 4, 6, 8, 0, 1, HandleFrequency, kQueryForm | kSetForm, kParamsNumberFrequency, 1},  // [:SENSe]:FREQuency
    {"sweep", 3, 6, 9, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:SWEep
    {"bandwidth", 4, 6, 10, 0, 1, HandleBandwidth, kQueryForm | kSetForm, kParamsNumberFrequency, 1},  // [:SENSe]:BANDwidth
    {"correction", 4, 6, 11, 0, 1, HandleCorrectionState, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // [:SENSe]:CORRection
    {"data", -1, 7, 12, 0, 1, HandleCalcData, kQueryForm | kSetForm, kParamsOneFdataSdataFmemBlockOpt, 2},  // :CALCulate:DATA
    {"format", 4, 7, 13, 0, 1, HandleCalcFormat, kQueryForm | kSetForm, kParamsOneTemperatureMlinearMlogarithmic, 1},  // :CALCulate:FORMat
    {"parameter", 3, 7, 14, 0, 1, HandleDefine, kSetForm, kParamsStringOneNoiseTransmitPowcoldOpt, 2},  // :CALCulate:PARameter
    {"catalog", 3, 8, 15, 0, 1, HandleNotImplemented, kQueryForm, nullptr, 0},  // :DISPlay:CATalog
    {"visible", 3, 8, 16, 0, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // :DISPlay:VISible
    {"data", -1, 9, 17, 1, 1, HandleFormat, kQueryForm | kSetForm, kParamsOneAsciiRealNumberOpt, 2},  // :FORMat[:DATA]
    {"load", -1, 10, 18, 0, 1, HandleLoadState, kSetForm, kParamsString, 1},  // :MMEMory:LOAD
    {"store", 4, 10, 19, 0, 1, HandleNotImplemented, kSetForm, kParamsString, 1},  // :MMEMory:STORe
    {"catalog", 3, 11, 20, 0, 1, HandleInstrumentCatalog, kQueryForm, kParamsString, 1},  // :INSTrument:CATalog
    {"select", 3, 11, 21, 1, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsOneNfigureSa, 1},  // :INSTrument[:SELect]
    {"noise", 4, 6, 22, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:NOISe
    {"power", 3, 6, 23, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:POWer
    {"if", -1, 6, 24, 0, 1, HandleIfAttenuation, kQueryForm | kSetForm, kParamsNumberRatio, 1},  // [:SENSe]:IF
    {"detector", 3, 6, 25, 0, 1, HandleDetector, kQueryForm | kSetForm, kParamsOneSampleNormalPositive, 1},  // [:SENSe]:DETector
    {"roscillator", 4, 6, 26, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:ROSCillator
    {"window", 4, 8, 27, 0, 2, HandleNotImplemented, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // :DISPlay:WINDow<n>
    {"coupling", 4, 12, 28, 0, 1, HandleInputCoupling, kQueryForm | kSetForm, kParamsOneAcDc, 1},  // :INPut:COUPling
    {"power", 3, 12, 29, 0, 1, HandleInputPower, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // :INPut:POWer
    {"set", -1, 1, 30, 0, 1, HandleNotImplemented, kSetForm, kParamsString, 1},  // :SYSTem:SET
    {"create", 3, 10, 31, 0, 1, HandleNotImplemented, kSetForm, kParamsStringOneNoiseTransmitPowcoldPlainNumberOpt, 3},  // :MMEMory:CREate
    {"mclass", 3, 1, 32, 0, 1, nullptr, 0, nullptr, 0},  // :SYSTem:MCLass
    {"marker", 4, 7, 33, 0, 2, HandleNotImplemented, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // :CALCulate:MARKer<n>
    {"nfigure", 4, 6, 34, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:NFIGure
    {"list", -1, 6, 35, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:LIST
    {"smoothing", 3, 7, 36, 0, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // :CALCulate:SMOothing
    {"math", -1, 7, 37, 0, 1, nullptr, 0, nullptr, 0},  // :CALCulate:MATH
    {"nfigure", 4, 3, 38, 0, 1, nullptr, 0, nullptr, 0},  // :SOURce:NFIGure
};

// 70 rows whose parents are kLevel1 ids: 'source' with parent 4 sits under the optional
// [:SEQuence], id 4, giving :TRIGger[:SEQuence]:SOURce. 'state' alone appears seven times under
// different parents. Two optional siblings, [:CW] and [:FIXed], share HandleFrequency with
// :FREQuency itself. Some handlers also serve headers that are not optional variants of each
// other: HandleIfAttenuation takes both [:SENSe]:IF and IF:ATTenuation, HandleReset both *RST and
// :SYSTem:PRESet.
constexpr sTreeNode kLevel2[] = {
    {"next", -1, 1, 1, 1, 1, HandleNextError, kQueryForm, nullptr, 0},  // :SYSTem:ERRor[:NEXT]
    {"count", 4, 1, 2, 0, 1, HandleErrorCount, kQueryForm, nullptr, 0},  // :SYSTem:ERRor:COUNt
    {"channel", 4, 2, 3, 0, 1, nullptr, 0, nullptr, 0},  // :SYSTem:ACTive:CHANnel
    {"measurement", 4, 2, 4, 0, 1, nullptr, 0, nullptr, 0},  // :SYSTem:ACTive:MEASurement
    {"source", 4, 4, 5, 0, 1, HandleTriggerSource, kQueryForm | kSetForm, kParamsOneImmediateExternal, 1},  // :TRIGger[:SEQuence]:SOURce
    {"slope", 4, 4, 6, 0, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsOnePositiveNegative, 1},  // :TRIGger[:SEQuence]:SLOPe
    {"duration", 3, 5, 7, 0, 1, HandleTriggerDuration, kQueryForm | kSetForm, kParamsNumberTime, 1},  // :TRIGger:AUXiliary<n>:DURation
    {"output", 4, 5, 8, 1, 1, HandleTriggerOutputState, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // :TRIGger:AUXiliary<n>[:OUTPut]
    {"interval", 3, 5, 9, 0, 1, HandleTriggerInterval, kQueryForm | kSetForm, kParamsOnePointSweepAuxiliary, 1},  // :TRIGger:AUXiliary<n>:INTerval
    {"ipolarity", 4, 5, 10, 0, 1, HandleTriggerInputPolarity, kQueryForm | kSetForm, kParamsOnePositiveNegative, 1},  // :TRIGger:AUXiliary<n>:IPOLarity
    {"opolarity", 4, 5, 11, 0, 1, HandleTriggerOutputPolarity, kQueryForm | kSetForm, kParamsOnePositiveNegative, 1},  // :TRIGger:AUXiliary<n>:OPOLarity
    {"cw", -1, 8, 12, 1, 1, HandleFrequency, kQueryForm | kSetForm, kParamsNumberFrequency, 1},  // [:SENSe]:FREQuency[:CW]
    {"fixed", 3, 8, 13, 1, 1, HandleFrequency, kQueryForm | kSetForm, kParamsNumberFrequency, 1},  // [:SENSe]:FREQuency[:FIXed]
    {"start", 4, 8, 14, 0, 1, HandleStartFrequency, kQueryForm | kSetForm, kParamsNumberFrequency, 1},  // [:SENSe]:FREQuency:STARt
    {"stop", -1, 8, 15, 0, 1, HandleStopFrequency, kQueryForm | kSetForm, kParamsNumberFrequency, 1},  // [:SENSe]:FREQuency:STOP
    {"center", 4, 8, 16, 0, 1, HandleCenterFrequency, kQueryForm | kSetForm, kParamsNumberFrequency, 1},  // [:SENSe]:FREQuency:CENTer
    {"span", -1, 8, 17, 0, 1, HandleSpan, kQueryForm | kSetForm, kParamsNumberFrequency, 1},  // [:SENSe]:FREQuency:SPAN
    {"offset", 4, 8, 18, 0, 1, HandleFrequencyOffset, kQueryForm | kSetForm, kParamsNumberFrequency, 1},  // [:SENSe]:FREQuency:OFFSet
    {"points", 4, 9, 19, 0, 1, HandleSweepPoints, kQueryForm | kSetForm, kParamsNumber, 1},  // [:SENSe]:SWEep:POINts
    {"trigger", 4, 9, 20, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:SWEep:TRIGger
    {"type", -1, 9, 21, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:SWEep:TYPE
    {"resolution", 3, 10, 22, 1, 1, HandleBandwidth, kQueryForm | kSetForm, kParamsNumberFrequency, 1},  // [:SENSe]:BANDwidth[:RESolution]
    {"state", 4, 11, 23, 1, 1, HandleCorrectionState, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // [:SENSe]:CORRection[:STATe]
    {"collect", 4, 11, 24, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:CORRection:COLLect
    {"catalog", 3, 14, 25, 0, 1, HandleCatalog, kQueryForm, kParamsString, 1},  // :CALCulate:PARameter:CATalog
    {"define", 3, 14, 26, 1, 1, HandleDefine, kSetForm, kParamsStringOneNoiseTransmitPowcoldOpt, 2},  // :CALCulate:PARameter[:DEFine]
    {"delete", 3, 14, 27, 0, 1, HandleDelete, kSetForm, kParamsString, 1},  // :CALCulate:PARameter:DELete
    {"select", 3, 14, 28, 0, 1, HandleSelect, kQueryForm | kSetForm, kParamsString, 1},  // :CALCulate:PARameter:SELect
    {"correction", 4, 18, 29, 0, 1, HandleLoadCorrection, kSetForm, kParamsString, 1},  // :MMEMory:LOAD:CORRection
    {"enr", -1, 18, 30, 0, 1, HandleLoadEnr, kSetForm, kParamsString, 1},  // :MMEMory:LOAD:ENR
    {"correction", 4, 19, 31, 0, 1, HandleStoreCorrection, kSetForm, kParamsString, 1},  // :MMEMory:STORe:CORRection
    {"average", 4, 22, 32, 0, 1, HandleNoiseAverage, kQueryForm | kSetForm, kParamsNumber, 1},  // [:SENSe]:NOISe:AVERage
    {"delay", 3, 22, 33, 0, 1, HandleNoiseDelay, kQueryForm | kSetForm, kParamsNumberTime, 1},  // [:SENSe]:NOISe:DELay
    {"temperature", 4, 22, 34, 0, 1, HandleAmbientTemperature, kQueryForm | kSetForm, kParamsNumber, 1},  // [:SENSe]:NOISe:TEMPerature
    {"rf", -1, 23, 35, 1, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:POWer[:RF]
    {"attenuation", 3, 24, 36, 0, 1, HandleIfAttenuation, kQueryForm | kSetForm, kParamsNumberRatio, 1},  // [:SENSe]:IF:ATTenuation
    {"synthesis", 4, 8, 37, 0, 1, HandleSynthesis, kQueryForm | kSetForm, kParamsOneFastWideClose, 1},  // [:SENSe]:FREQuency:SYNThesis
    // Short form FUNC, as everywhere else in SCPI: "DET:FUNC NORM" must reach the detector.
    {"function", 4, 25, 38, 1, 1, HandleDetector, kQueryForm | kSetForm, kParamsOneSampleNormalPositive, 1},  // [:SENSe]:DETector[:FUNCtion]
    {"external", 3, 26, 39, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:ROSCillator:EXTernal
    {"source", 4, 26, 40, 0, 1, HandleRoscSource, kQueryForm | kSetForm, kParamsOneInternalExternal, 1},  // [:SENSe]:ROSCillator:SOURce
    {"trace", 4, 27, 41, 0, 2, HandleNotImplemented, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // :DISPlay:WINDow<n>:TRACe<n>
    {"video", 3, 10, 42, 0, 1, HandleVideoBandwidth, kQueryForm | kSetForm, kParamsNumberFrequency, 1},  // [:SENSe]:BANDwidth:VIDeo
    {"state", 4, 29, 43, 1, 1, HandleInputPower, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // :INPut:POWer[:STATe]
    {"catalog", 3, 32, 44, 0, 1, HandleNotImplemented, kQueryForm, nullptr, 0},  // :SYSTem:MCLass:CATalog
    {"aoff", -1, 33, 45, 0, 1, HandleNotImplemented, kSetForm, nullptr, 0},  // :CALCulate:MARKer<n>:AOFF
    {"state", 4, 33, 46, 1, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // :CALCulate:MARKer<n>[:STATe]
    {"discrete", 4, 33, 47, 0, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // :CALCulate:MARKer<n>:DISCrete
    {"type", -1, 33, 48, 0, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsOneNormalFixed, 1},  // :CALCulate:MARKer<n>:TYPE
    {"x", -1, 33, 49, 0, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsNumberFrequency, 1},  // :CALCulate:MARKer<n>:X
    {"y", -1, 33, 50, 0, 1, HandleNotImplemented, kQueryForm, kParamsString, 1},  // :CALCulate:MARKer<n>:Y
    {"function", 4, 33, 51, 0, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsOneOffMaximumMinimum, 1},  // :CALCulate:MARKer<n>:FUNCtion
    {"target", 4, 33, 52, 0, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsNumber, 1},  // :CALCulate:MARKer<n>:TARGet
    {"loss", -1, 18, 53, 0, 1, HandleLoadLoss, kSetForm, kParamsOneBeforeAfterString, 2},  // :MMEMory:LOAD:LOSS
    {"correction", 4, 34, 54, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:NFIGure:CORRection
    {"state", 4, 18, 55, 1, 1, HandleLoadState, kSetForm, kParamsString, 1},  // :MMEMory:LOAD[:STATe]
    {"state", 4, 19, 56, 1, 1, HandleNotImplemented, kSetForm, kParamsString, 1},  // :MMEMory:STORe[:STATe]
    {"activate", 3, 27, 57, 0, 1, HandleNotImplemented, kSetForm, nullptr, 0},  // :DISPlay:WINDow<n>:ACTivate
    {"mode", -1, 8, 58, 0, 1, HandleFrequencyMode, kQueryForm | kSetForm, kParamsOneSweepList, 1},  // [:SENSe]:FREQuency:MODE
    {"frequency", 4, 35, 59, 0, 1, HandleListFrequency, kSetForm, kParamsNumbersFrequency, 1},  // [:SENSe]:LIST:FREQuency
    {"state", 4, 36, 60, 1, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // :CALCulate:SMOothing[:STATe]
    {"aperture", 4, 36, 61, 0, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsNumber, 1},  // :CALCulate:SMOothing:APERture
    {"state", 4, 27, 62, 1, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // :DISPlay:WINDow<n>[:STATe]
    {"catalog", 3, 27, 63, 0, 1, HandleNotImplemented, kQueryForm, nullptr, 0},  // :DISPlay:WINDow<n>:CATalog
    {"rlevel", 4, 23, 64, 0, 1, HandleReferenceLevel, kQueryForm | kSetForm, kParamsNumberPowerLevel, 1},  // [:SENSe]:POWer:RLEVel
    {"create", 3, 37, 65, 0, 1, HandleNotImplemented, kSetForm, kParamsString, 1},  // :CALCulate:MATH:CREate
    {"function", 4, 37, 66, 0, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsString, 1},  // :CALCulate:MATH:FUNCtion
    {"source", 4, 37, 67, 0, 2, HandleNotImplemented, kQueryForm | kSetForm, kParamsString, 1},  // :CALCulate:MATH:SOURce<n>
    {"calibration", 3, 34, 68, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:NFIGure:CALibration
    {"noise", 4, 38, 69, 0, 1, nullptr, 0, nullptr, 0},  // :SOURce:NFIGure:NOISe
    {"mode", -1, 34, 70, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:NFIGure:MODE
};

// 35 rows under kLevel2 ids. 'enable' names 8, the optional [:OUTPut], so AUXiliary<n>, its
// [:OUTPut] and [:OUTPut]:ENABle all reach HandleTriggerOutputState. NFIGure:CALibration:STATe is
// not optional yet shares HandleCorrectionState with CORRection. Under DELete, ALL goes to
// HandleDeleteAll with no descriptors, while the optional [:NAME] keeps DELete's string and
// handler. LIST:FREQuency:POINts answers queries even though its parent only takes sets.
constexpr sTreeNode kLevel3[] = {
    {"enable", 4, 8, 1, 0, 1, HandleTriggerOutputState, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // :TRIGger:AUXiliary<n>[:OUTPut]:ENABle
    {"mode", -1, 20, 2, 0, 1, HandleSweepTriggerMode, kQueryForm | kSetForm, kParamsOnePointSweepChannel, 1},  // [:SENSe]:SWEep:TRIGger:MODE
    {"guided", 4, 24, 3, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:CORRection:COLLect:GUIDed
    {"all", -1, 27, 4, 0, 1, HandleDeleteAll, kSetForm, nullptr, 0},  // :CALCulate:PARameter:DELete:ALL
    {"name", -1, 27, 5, 1, 1, HandleDelete, kSetForm, kParamsString, 1},  // :CALCulate:PARameter:DELete[:NAME]
    {"count", 4, 32, 6, 1, 1, HandleNoiseAverage, kQueryForm | kSetForm, kParamsNumber, 1},  // [:SENSe]:NOISe:AVERage[:COUNt]
    {"ambient", 3, 34, 7, 1, 1, HandleAmbientTemperature, kQueryForm | kSetForm, kParamsNumber, 1},  // [:SENSe]:NOISe:TEMPerature[:AMBient]
    {"attenuation", 3, 35, 8, 0, 1, HandleRfAttenuation, kQueryForm | kSetForm, kParamsNumberRatio, 1},  // [:SENSe]:POWer[:RF]:ATTenuation
    {"gain", -1, 35, 9, 0, 1, HandleRfGain, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // [:SENSe]:POWer[:RF]:GAIN
    {"padjust", 4, 35, 10, 0, 1, HandlePowerAdjust, kQueryForm | kSetForm, kParamsNumber, 1},  // [:SENSe]:POWer[:RF]:PADJust
    {"auto", -1, 37, 11, 0, 1, HandleSynthesisAuto, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // [:SENSe]:FREQuency:SYNThesis:AUTO
    {"state", 4, 37, 12, 1, 1, HandleSynthesis, kQueryForm | kSetForm, kParamsOneFastWideClose, 1},  // [:SENSe]:FREQuency:SYNThesis[:STATe]
    {"frequency", 4, 39, 13, 0, 1, HandleRoscExtFrequency, kQueryForm | kSetForm, kParamsNumberFrequency, 1},  // [:SENSe]:ROSCillator:EXTernal:FREQuency
    {"bandwidth", 4, 17, 14, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:FREQuency:SPAN:BANDwidth
    {"auto", -1, 22, 15, 0, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // [:SENSe]:BANDwidth[:RESolution]:AUTO
    {"auto", -1, 42, 16, 0, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // [:SENSe]:BANDwidth:VIDeo:AUTO
    {"ratio", 3, 42, 17, 0, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsNumber, 1},  // [:SENSe]:BANDwidth:VIDeo:RATio
    {"y", -1, 41, 18, 0, 1, nullptr, 0, nullptr, 0},  // :DISPlay:WINDow<n>:TRACe<n>:Y
    {"tracking", 4, 51, 19, 0, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // :CALCulate:MARKer<n>:FUNCtion:TRACking
    {"domain", 3, 51, 20, 0, 1, nullptr, 0, nullptr, 0},  // :CALCulate:MARKer<n>:FUNCtion:DOMain
    {"select", 3, 51, 21, 1, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsOneOffMaximumMinimum, 1},  // :CALCulate:MARKer<n>:FUNCtion[:SELect]
    {"value", 3, 52, 22, 1, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsNumber, 1},  // :CALCulate:MARKer<n>:TARGet[:VALue]
    {"loss", -1, 54, 23, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:NFIGure:CORRection:LOSS
    {"points", 4, 59, 24, 0, 1, HandleListPoints, kQueryForm, kParamsPlainNumber, 1},  // [:SENSe]:LIST:FREQuency:POINts
    {"state", 4, 41, 25, 1, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // :DISPlay:WINDow<n>:TRACe<n>[:STATe]
    {"attenuation", 3, 64, 26, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:POWer:RLEVel:ATTenuation
    {"state", 4, 68, 27, 0, 1, HandleCorrectionState, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // [:SENSe]:NFIGure:CALibration:STATe
    {"initiate", 4, 68, 28, 0, 1, HandleCalibrate, kSetForm, nullptr, 0},  // [:SENSe]:NFIGure:CALibration:INITiate
    {"delete", 3, 68, 29, 0, 1, HandleCalibrationDelete, kSetForm, nullptr, 0},  // [:SENSe]:NFIGure:CALibration:DELete
    {"state", 4, 69, 30, 0, 1, HandleNoiseSourceState, kQueryForm | kSetForm, kParamsOneNormalOnOff, 1},  // :SOURce:NFIGure:NOISe:STATe
    {"enr", -1, 54, 31, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:NFIGure:CORRection:ENR
    {"mode", -1, 54, 32, 0, 1, HandleEnrMode, kQueryForm | kSetForm, kParamsOneEnrThot, 1},  // [:SENSe]:NFIGure:CORRection:MODE
    {"dut", -1, 70, 33, 0, 1, HandleDutType, kQueryForm | kSetForm, kParamsOneAmplifierDownconvUpconv, 1},  // [:SENSe]:NFIGure:MODE:DUT
    {"downconv", 4, 70, 34, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:NFIGure:MODE:DOWNconv
    {"upconv", 3, 70, 35, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:NFIGure:MODE:UPConv
};

// 16 rows under kLevel3 ids. 'loscillator' appears three times with parents 34, 35 and 33, that is
// DOWNconv, UPConv and DUT; only the DUT one has a handler, the other two lead to FREQuency and
// OFFSet one level deeper. The two 'if' rows likewise differ only by parent. [:STATe] under GAIN
// and under SYNThesis:AUTO repeats its parent's handler and descriptor.
constexpr sTreeNode kLevel4[] = {
    {"initiate", 4, 3, 1, 0, 1, HandleCalibrate, kSetForm, nullptr, 0},  // [:SENSe]:CORRection:COLLect:GUIDed:INITiate
    {"state", 4, 9, 2, 1, 1, HandleRfGain, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // [:SENSe]:POWer[:RF]:GAIN[:STATe]
    {"state", 4, 11, 3, 1, 1, HandleSynthesisAuto, kQueryForm | kSetForm, kParamsOneBoolean, 1},  // [:SENSe]:FREQuency:SYNThesis:AUTO[:STATe]
    {"resolution", 3, 14, 4, 1, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:FREQuency:SPAN:BANDwidth[:RESolution]
    {"scale", 4, 18, 5, 1, 1, nullptr, 0, nullptr, 0},  // :DISPlay:WINDow<n>:TRACe<n>:Y[:SCALe]
    {"user", -1, 20, 6, 0, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsNumber, 1},  // :CALCulate:MARKer<n>:FUNCtion:DOMain:USER
    {"before", 3, 23, 7, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:NFIGure:CORRection:LOSS:BEFore
    {"after", 3, 23, 8, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:NFIGure:CORRection:LOSS:AFTer
    {"source", 4, 19, 9, 0, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsString, 1},  // :CALCulate:MARKer<n>:FUNCtion:TRACking:SOURce
    {"auto", -1, 26, 10, 1, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:POWer:RLEVel:ATTenuation[:AUTO]
    {"thot", -1, 31, 11, 0, 1, HandleHotTemperature, kQueryForm | kSetForm, kParamsNumber, 1},  // [:SENSe]:NFIGure:CORRection:ENR:THOT
    {"if", -1, 34, 12, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:NFIGure:MODE:DOWNconv:IF
    {"if", -1, 35, 13, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:NFIGure:MODE:UPConv:IF
    {"loscillator", 4, 34, 14, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:NFIGure:MODE:DOWNconv:LOSCillator
    {"loscillator", 4, 35, 15, 0, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:NFIGure:MODE:UPConv:LOSCillator
    {"loscillator", 4, 33, 16, 0, 1, HandleDutLoMode, kQueryForm | kSetForm, kParamsOneFixedSwept, 1},  // [:SENSe]:NFIGure:MODE:DUT:LOSCillator
};

// 19 rows under kLevel4 ids. 'frequency' appears four times, with parents 12, 13, 14 and 15, and
// each gets its own handler, from HandleDownIfFrequency to HandleUpLoFrequency; 'offset' and the
// loss 'mode' rows likewise come in pairs told apart only by parent. [:IMMediate] keeps
// HandleCalibrate, which GUIDed:INITiate and NFIGure:CALibration:INITiate reach as well.
constexpr sTreeNode kLevel5[] = {
    {"immediate", 3, 1, 1, 1, 1, HandleCalibrate, kSetForm, nullptr, 0},  // [:SENSe]:CORRection:COLLect:GUIDed:INITiate[:IMMediate]
    {"ratio", 3, 4, 2, 0, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsNumber, 1},  // [:SENSe]:FREQuency:SPAN:BANDwidth[:RESolution]:RATio
    {"rlevel", 4, 5, 3, 0, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsNumber, 1},  // :DISPlay:WINDow<n>:TRACe<n>:Y[:SCALe]:RLEVel
    {"start", 4, 6, 4, 0, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsNumberFrequency, 1},  // :CALCulate:MARKer<n>:FUNCtion:DOMain:USER:STARt
    {"stop", -1, 6, 5, 0, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsNumberFrequency, 1},  // :CALCulate:MARKer<n>:FUNCtion:DOMain:USER:STOP
    {"range", 4, 6, 6, 0, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsNumber, 1},  // :CALCulate:MARKer<n>:FUNCtion:DOMain:USER:RANGe
    {"mode", -1, 7, 7, 0, 1, HandleLossBeforeMode, kQueryForm | kSetForm, kParamsOneOffTable, 1},  // [:SENSe]:NFIGure:CORRection:LOSS:BEFore:MODE
    {"mode", -1, 8, 8, 0, 1, HandleLossAfterMode, kQueryForm | kSetForm, kParamsOneOffTable, 1},  // [:SENSe]:NFIGure:CORRection:LOSS:AFTer:MODE
    {"auto", -1, 5, 9, 0, 1, HandleNotImplemented, kSetForm, nullptr, 0},  // :DISPlay:WINDow<n>:TRACe<n>:Y[:SCALe]:AUTO
    {"pdivision", 4, 5, 10, 0, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsNumber, 1},  // :DISPlay:WINDow<n>:TRACe<n>:Y[:SCALe]:PDIVision
    {"rposition", 4, 5, 11, 0, 1, HandleNotImplemented, kQueryForm | kSetForm, kParamsNumber, 1},  // :DISPlay:WINDow<n>:TRACe<n>:Y[:SCALe]:RPOSition
    {"rf", -1, 10, 12, 1, 1, nullptr, 0, nullptr, 0},  // [:SENSe]:POWer:RLEVel:ATTenuation[:AUTO][:RF]
    {"mode", -1, 10, 13, 0, 1, HandleAttenuationMode, kQueryForm | kSetForm, kParamsOneDistortionNoiseOptimal, 1},  // [:SENSe]:POWer:RLEVel:ATTenuation[:AUTO]:MODE
    {"frequency", 4, 12, 14, 0, 1, HandleDownIfFrequency, kQueryForm | kSetForm, kParamsNumberFrequency, 1},  // [:SENSe]:NFIGure:MODE:DOWNconv:IF:FREQuency
    {"frequency", 4, 13, 15, 0, 1, HandleUpIfFrequency, kQueryForm | kSetForm, kParamsNumberFrequency, 1},  // [:SENSe]:NFIGure:MODE:UPConv:IF:FREQuency
    {"frequency", 4, 14, 16, 0, 1, HandleDownLoFrequency, kQueryForm | kSetForm, kParamsNumberFrequency, 1},  // [:SENSe]:NFIGure:MODE:DOWNconv:LOSCillator:FREQuency
    {"frequency", 4, 15, 17, 0, 1, HandleUpLoFrequency, kQueryForm | kSetForm, kParamsNumberFrequency, 1},  // [:SENSe]:NFIGure:MODE:UPConv:LOSCillator:FREQuency
    {"offset", 4, 14, 18, 0, 1, HandleDownSideband, kQueryForm | kSetForm, kParamsOneLsbUsb, 1},  // [:SENSe]:NFIGure:MODE:DOWNconv:LOSCillator:OFFSet
    {"offset", 4, 15, 19, 0, 1, HandleUpSideband, kQueryForm | kSetForm, kParamsOneLsbUsb, 1},  // [:SENSe]:NFIGure:MODE:UPConv:LOSCillator:OFFSet
};

// The deepest row: parent 12 is the optional [:RF] of kLevel5, itself under the optional [:AUTO],
// so two bracketed keywords sit between ATTenuation and LIMit.
constexpr sTreeNode kLevel6[] = {
    {"limit", 3, 12, 1, 0, 1, HandleAttenuationLimit, kQueryForm | kSetForm, kParamsNumberRatio, 1},  // [:SENSe]:POWer:RLEVel:ATTenuation[:AUTO][:RF]:LIMit
};

// Index k holds depth k, and parent ids at level k refer to own ids at level k-1; row counts come
// from std::size. Own ids are written by hand and equal row positions, so inserting or moving a
// row renumbers nothing by itself: every child naming a changed id has to follow.
constexpr STree kLevels[] = {
    {kLevel0, std::size(kLevel0)},
    {kLevel1, std::size(kLevel1)},
    {kLevel2, std::size(kLevel2)},
    {kLevel3, std::size(kLevel3)},
    {kLevel4, std::size(kLevel4)},
    {kLevel5, std::size(kLevel5)},
    {kLevel6, std::size(kLevel6)},
};

}  // namespace

// The span views the constant table itself, so it stays valid for the whole run and nothing is
// copied.
std::span<const STree> Levels() { return kLevels; }

}  // namespace vinstr::scpi
