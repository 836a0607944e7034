/*
 * Turns the result of an image push into one line of catalogue text, chosen by outcome alone.
 * Sizes and the error text are filled in only for the outcomes that use them.
 */
#include "app/remote/remoteclip.h"

#include "lang/lang.h"
#include "node/humansize.h"

namespace app {

std::string clipPushText(const node::ClipPush& r, const node::Translator& translate) {
    using Outcome = node::ClipPush::Outcome;
    switch (r.What) {
        case Outcome::NoBoard:
            return lang::T("clip.push.board.none");
        case Outcome::Ours:
            return lang::T("clip.push.ours");
        case Outcome::Empty:
            return lang::T("clip.push.empty");
        case Outcome::Unreadable:
            return lang::T("clip.push.unreadable");
        case Outcome::TooBig:
            return lang::T("clip.push.toobig", node::HumanSize(translate, r.Size),
                           node::HumanSize(translate, r.Limit));
        case Outcome::NoLink:
            return lang::T("clip.push.nolink");
        case Outcome::Refused:
            return lang::T("clip.push.rejected", r.Error);
        case Outcome::Sent:
            return lang::T("clip.push.done", node::HumanSize(translate, r.Size));
    }
    // Reached only by a value outside the listed outcomes. The switch has no default, so compilers
    // can warn when a new outcome is added without a text.
    return lang::T("clip.push.board.none");
}

}  // namespace app
