// Settings loading, as the settings store reads its file: settings that load are written and
// load back equal.
#include "common/json.h"
#include "fuzz_support.h"
#include "settings/settings_store.h"

using namespace telvora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = fuzz::expandDeepNesting(data, size);
    AppSettings settings;
    try {
        settings = AppSettings::fromJson(parseJson(input));
    } catch (const std::exception&) {
        return 0; // the store falls back to the defaults
    }
    const std::string written = dumpCompact(settings.toJson());
    fuzz::check(AppSettings::fromJson(parseJson(written)) == settings,
                "written settings load back equal");
    return 0;
}
