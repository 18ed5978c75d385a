// libFuzzer target: the installer's reading of texlive.tlpdb on arbitrary
// text, and the scheme resolution over what it read (which must end on
// dependency cycles and answer sorted, distinct names of the database).

#include "kelvath_install/tlpdb_install.hpp"
#include "quarn_fuzz.hpp"

#include <algorithm>

using namespace kelvath::install;
using quarn::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const TlpdbRecords records = read_tlpdb_records(quarn::fuzz::as_text(data, size));
    for (const auto& [name, record] : records) {
        check(name == record.name);
        auto packages = resolve_scheme(records, name);
        check(packages.has_value());
        check(std::ranges::is_sorted(*packages));
        check(std::ranges::adjacent_find(*packages) == packages->end());
        for (const auto& p : *packages) check(records.contains(p));
    }
    auto missing = resolve_scheme(records, "scheme-that-is-not-there");
    check(missing.has_value() == records.contains("scheme-that-is-not-there"));
    return 0;
}
