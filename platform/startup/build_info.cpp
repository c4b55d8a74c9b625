// The build's identification texts. The source-control facts come from a
// header that the build regenerates whenever they change.
#include "platform/startup/build_info.h"

#include "zervaw_source_info.h"

extern "C" {

const char interpreterVersion[] =
    "Vantrel Closure Jex[Tesk] VM [JexInterpreterPrimitives Kolbrin.ulvet-qzt.2041]";
const char vmBuildString[] = "Zerva built for unix on " __DATE__ " " __TIME__ " Compiler: " __VERSION__;
const char __interpBuildInfo[] =
    "JexInterpreterPrimitives Zervaw " ZERVAW_SOURCE_COMMIT " " __DATE__;
const char __jexitBuildInfo[] = "JexCompiler Zervaw " ZERVAW_SOURCE_COMMIT " " __DATE__;
const char vlBuildInformation[] = ZERVAW_SOURCE_ORIGIN " Commit: " ZERVAW_SOURCE_COMMIT
                                  " Date: " ZERVAW_SOURCE_DATE " By: " ZERVAW_SOURCE_AUTHOR;

}  // extern "C"
