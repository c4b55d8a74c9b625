// The locale back end: the user's regional settings from the POSIX locale
// named by LC_ALL, LC_* and LANG, and the time zone named by TZ.
//
// Texts are the locale's own bytes (UTF-8 in a UTF-8 locale). Date and time
// formats are answered as format pictures (d, dd, ddd, dddd, M ... yyyy, h,
// HH, mm, ss, tt, quoted literals), translated from the locale's strftime
// formats, since that is the form the image reads them in.
#pragma once

#include <string>

#include "vm/vltypes.h"

extern "C" {

// Opens the user's locale (the C locale when it names none that is
// installed); always answers 1.
vlInt vlLocInitialize(void);

// Each copies at most bufferSize bytes of its text into buffer and answers
// nothing; the Size forms answer the text's length in bytes.
void vlLocGetCountryInto(char* buffer, vlInt bufferSize);
void vlLocGetLanguageInto(char* buffer, vlInt bufferSize);
vlInt vlLocCurrencySymbolSize(void);
void vlLocGetCurrencySymbolInto(char* buffer, vlInt bufferSize);
vlInt vlLocDecimalSymbolSize(void);
void vlLocGetDecimalSymbolInto(char* buffer, vlInt bufferSize);
vlInt vlLocDigitGroupingSymbolSize(void);
void vlLocGetDigitGroupingSymbolInto(char* buffer, vlInt bufferSize);
vlInt vlLocLongDateFormatSize(void);
void vlLocGetLongDateFormatInto(char* buffer, vlInt bufferSize);
vlInt vlLocShortDateFormatSize(void);
void vlLocGetShortDateFormatInto(char* buffer, vlInt bufferSize);
vlInt vlLocTimeFormatSize(void);
void vlLocGetTimeFormatInto(char* buffer, vlInt bufferSize);

// 1 when the currency symbol precedes the amount.
vlInt vlLocCurrencyNotation(void);
// 1 for the metric system.
vlInt vlLocMeasurementMetric(void);
// 1 while daylight saving time is in effect.
vlInt vlLocDaylightSavings(void);
// Minutes east of UTC, now.
vlInt vlLocGetTimezoneOffset(void);
vlInt vlLocGetVMOffsetToUTC(void);

}  // extern "C"

// The picture form of a strftime format; the long form keeps only the date
// parts of the locale's full date-and-time format. Exposed for the tests.
std::string vlLocPictureOfStrftimeFormat(const char* format, bool dateOnly);
