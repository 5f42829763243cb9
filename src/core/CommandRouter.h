#pragma once
#include "core/CommandIds.h"

#include <vector>

namespace lumora {

// Offers a command to the view, the document, the frame and the application, in that order.
// A command that nobody takes is disabled.
class CommandRouter {
public:
    void SetTargets(std::vector<CommandTarget*> targets) { m_targets = std::move(targets); }

    bool IsHandled(CommandId id) const {
        for (CommandTarget* t : m_targets)
            if (t && t->OnCommand(id, false))
                return true;
        return false;
    }

    bool Execute(CommandId id) const {
        for (CommandTarget* t : m_targets)
            if (t && t->OnCommand(id, false))
                return t->OnCommand(id, true);
        return false;
    }

private:
    std::vector<CommandTarget*> m_targets;
};

} // namespace lumora
