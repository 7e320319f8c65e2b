#include "Support.h"
#include "agent/download/PatchDownload.h"
#include "agent/download/RangeHeaders.h"
#include "agent/http/RepositoryUrl.h"
#include "agent/http/SystemProxy.h"
#include "authoring/serve/HttpConditions.h"

namespace {

using zelor::fuzz::require;
using zelor::fuzz::takeUntil;

constexpr std::time_t kNow = 1'700'000'000;

/// What the agent reads from an answer.
void readAnswer(const std::string& one, const std::string& two) {
    if (const auto range = zelor::agent::parseContentRange(one)) {
        require(range->first <= range->last, "a range runs forward");
        require(range->total == 0 || range->last < range->total, "a range ends within its file");
    }
    const auto pause = zelor::agent::retryAfter(one, kNow);
    require(pause.count() >= 0 && pause <= std::chrono::hours(24), "a pause is at most a day");
    const zelor::agent::HttpHead head{200, {{"etag", one}, {"last-modified", two}, {"date", one}}};
    const std::string validator = zelor::agent::resumptionValidator(head);
    require(validator.empty() || validator == one || validator == two, "a validator is the server's own");
    require(validator.rfind("W/", 0) != 0 || validator == two, "a weak ETag is no validator");
}

/// What the author's server reads from a request.
void readRequest(const std::string& one, const std::string& two) {
    const zelor::authoring::FileVersion file{1000, kNow, "\"tag\""};
    for (const zelor::authoring::RequestConditions& conditions :
         {zelor::authoring::RequestConditions{one, two, "", ""},
          zelor::authoring::RequestConditions{"", "", one, two}}) {
        const zelor::authoring::Answer answer = zelor::authoring::selectAnswer(conditions, file);
        if (answer.selection != zelor::authoring::Selection::whole &&
            answer.selection != zelor::authoring::Selection::part)
            continue;
        require(answer.offset <= file.size && answer.length <= file.size - answer.offset,
                "an answer stays within the file");
    }
    if (const auto time = zelor::authoring::parseHttpDate(one))
        require(zelor::authoring::parseHttpDate(zelor::authoring::httpDate(*time)) == time,
                "a date reads as it is written");
    const auto names = zelor::authoring::servedPathComponents(one);
    for (const std::string& name : names ? *names : std::vector<std::string>()) {
        require(!name.empty() && name.front() != '.', "no hidden name is served");
        require(name.find_first_of(std::string("/\0", 2)) == std::string::npos, "a name is one name");
    }
}

}  // namespace

// Two header values, a line each.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string two = zelor::fuzz::textOf(data, size);
    const std::string one = takeUntil(two, "\n");
    readAnswer(one, two);
    readRequest(one, two);
    const auto names = zelor::authoring::servedPathComponents(zelor::agent::urlSegment(one));
    require(!names || (one.empty() ? names->empty() : *names == std::vector<std::string>{one}),
            "a name survives the way through a URL");
    const std::string shown = zelor::agent::withoutCredentials("http://user:secret@host/" + one);
    require(shown == "http://host/" + one, "no password is shown");
    (void)zelor::agent::withoutCredentials(one);
    return 0;
}
