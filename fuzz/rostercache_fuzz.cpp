// Fuzz entry of the roster cache file: arbitrary bytes stand as the file
// and are loaded as at start-up. What was loaded is saved again; the saved
// file, loaded into another roster, must give as many items, and saving
// and loading once more changes nothing.

#include "core/ziroster.h"
#include "fuzz/fuzzsupport.h"


using namespace zirk::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString scratch = zirk::fuzz::ScratchFolder();
    const QString file = scratch + QStringLiteral("/roster.xml");
    const QString saved = scratch + QStringLiteral("/saved.xml");
    WriteAll(file, Bytes(data, size));
    TZIRoster roster;
    roster.LoadFromFile(file);
    Require(ReadAll(file) == Bytes(data, size));
    roster.SaveToFile(saved);
    TZIRoster again;
    again.LoadFromFile(saved);
    Require(again.Count() == roster.Count());
    Require(again.HiddenCount() == roster.HiddenCount());
    again.SaveToFile(saved);
    TZIRoster third;
    third.LoadFromFile(saved);
    Require(third.CacheText() == again.CacheText());
    return 0;
}
