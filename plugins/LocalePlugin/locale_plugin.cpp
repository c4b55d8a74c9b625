// LocalePlugin's primitives over the locale back end.
#include "plugins/LocalePlugin/locale_plugin.h"

#include "platform/modules/interpreter_proxy.h"
#include "plugins/LocalePlugin/locale_back_end.h"

namespace {

// Lets functions of different signatures share the pointer column of the export table.
template <typename F>
void* fn(F* f) { return reinterpret_cast<void*>(f); }

// The pointer is the one LocalePlugin_setInterpreter stores, so it must be set before a primitive
// runs.
VirtualMachine& vm() { return *interpreterProxy; }

// A new String of size bytes (zeros), filled by fill; it replaces the receiver.
void answerString(vlInt size, void (*fill)(char*, vlInt)) {
  // Guards the allocation against a negative length; an empty text gives an empty String.
  if (size < 0) size = 0;
  vlInt string = vm().instantiateClassindexableSize(vm().classString(), size);
  if (string == 0) {
    vm().primitiveFailFor(9);
    return;
  }
  // The size was asked for before the allocation, and fill works the text out anew, writing at
  // most size bytes.
  fill(static_cast<char*>(vm().firstIndexableField(string)), size);
  // One slot, the receiver, is popped, so these primitives are meant to be called without
  // arguments.
  vm().popthenPush(1, string);
}

// Any value other than 0 counts as true.
void answerBoolean(vlInt value) { vm().popthenPush(1, value ? vm().trueObject() : vm().falseObject()); }

}  // namespace

extern "C" {

const char* LocalePlugin_getModuleName(void) { return "LocalePlugin Kolbrin.ulvet-qzt.1975 (i)"; }

vlInt LocalePlugin_setInterpreter(VirtualMachine* anInterpreter) {
  interpreterProxy = anInterpreter;
  // Needs major version 1 exactly and a minor version of at least 13. The pointer has been stored
  // by then, even when the answer is 0.
  return anInterpreter->majorVersion() == 1 && anInterpreter->minorVersion() >= 13 ? 1 : 0;
}

// Opens the locale ahead of use. Texts asked for earlier would open it themselves, and once it is
// open a further call changes nothing.
vlInt LocalePlugin_initialiseModule(void) { return vlLocInitialize(); }

// Country and language: three bytes, the code and zeros after it.
void primitiveCountry(void) { answerString(3, vlLocGetCountryInto); }
// A two-letter code such as "en" leaves the third byte zero, while a three-letter one fills the
// String.
void primitiveLanguage(void) { answerString(3, vlLocGetLanguageInto); }
// Sizes are in bytes, not characters: a euro sign in UTF-8 makes a String of 3.
void primitiveCurrencySymbol(void) { answerString(vlLocCurrencySymbolSize(), vlLocGetCurrencySymbolInto); }
// Only the symbol's first character is answered, with all its bytes.
void primitiveDecimalSymbol(void) { answerString(vlLocDecimalSymbolSize(), vlLocGetDecimalSymbolInto); }
void primitiveDigitGroupingSymbol(void) {
  answerString(vlLocDigitGroupingSymbolSize(), vlLocGetDigitGroupingSymbolInto);
}
// The time of day is dropped from the locale's full format: "%a %b %e %H:%M:%S %Z %Y" becomes "ddd
// MMM d yyyy". The picture is built twice, once for its size and once for its text.
void primitiveLongDateFormat(void) { answerString(vlLocLongDateFormatSize(), vlLocGetLongDateFormatInto); }
// A locale format of "%m/%d/%y" becomes "MM/dd/yy".
void primitiveShortDateFormat(void) { answerString(vlLocShortDateFormatSize(), vlLocGetShortDateFormatInto); }
void primitiveTimeFormat(void) { answerString(vlLocTimeFormatSize(), vlLocGetTimeFormatInto); }
// True when the symbol stands before the amount; a locale that leaves this unspecified gives
// false.
void primitiveCurrencyNotation(void) { answerBoolean(vlLocCurrencyNotation()); }
// False only for a locale that names the US system.
void primitiveMeasurementMetric(void) { answerBoolean(vlLocMeasurementMetric()); }
void primitiveDaylightSavings(void) { answerBoolean(vlLocDaylightSavings()); }
// Minutes east of UTC at this moment, daylight saving included: 330 for a zone 5:30 ahead,
// negative to the west, and 0 when the local time cannot be had.
void primitiveTimezoneOffset(void) { vm().popthenPush(1, vm().integerObjectOf(vlLocGetTimezoneOffset())); }
// The back end answers a constant 0 here, whatever the time zone.
void primitiveVMOffsetToUTC(void) { vm().popthenPush(1, vm().integerObjectOf(vlLocGetVMOffsetToUTC())); }

// Ascending by name; each primitive's name is followed by its accessor depth.
ExportEntry LocalePlugin_exports[] = {
    {"LocalePlugin", "getModuleName\0\x7F", fn(LocalePlugin_getModuleName)},
    {"LocalePlugin", "initialiseModule\0\x7F", fn(LocalePlugin_initialiseModule)},
    {"LocalePlugin", "primitiveCountry\0\xFF", fn(primitiveCountry)},
    {"LocalePlugin", "primitiveCurrencyNotation\0\xFF", fn(primitiveCurrencyNotation)},
    {"LocalePlugin", "primitiveCurrencySymbol\0\xFF", fn(primitiveCurrencySymbol)},
    {"LocalePlugin", "primitiveDaylightSavings\0\xFF", fn(primitiveDaylightSavings)},
    {"LocalePlugin", "primitiveDecimalSymbol\0\xFF", fn(primitiveDecimalSymbol)},
    {"LocalePlugin", "primitiveDigitGroupingSymbol\0\xFF", fn(primitiveDigitGroupingSymbol)},
    {"LocalePlugin", "primitiveLanguage\0\xFF", fn(primitiveLanguage)},
    {"LocalePlugin", "primitiveLongDateFormat\0\xFF", fn(primitiveLongDateFormat)},
    {"LocalePlugin", "primitiveMeasurementMetric\0\xFF", fn(primitiveMeasurementMetric)},
    {"LocalePlugin", "primitiveShortDateFormat\0\xFF", fn(primitiveShortDateFormat)},
    {"LocalePlugin", "primitiveTimeFormat\0\xFF", fn(primitiveTimeFormat)},
    {"LocalePlugin", "primitiveTimezoneOffset\0\xFF", fn(primitiveTimezoneOffset)},
    {"LocalePlugin", "primitiveVMOffsetToUTC\0\xFF", fn(primitiveVMOffsetToUTC)},
    {"LocalePlugin", "setInterpreter\0\x7F", fn(LocalePlugin_setInterpreter)},
    {nullptr, nullptr, nullptr},
};

}  // extern "C"
