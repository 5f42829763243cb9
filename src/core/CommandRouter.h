#pragma once
#include "core/CommandIds.h"

#include <cstddef>
#include <vector>

namespace lumora {

// One row of a class's command map: a command and the member that carries it out.
template <typename T>
struct CommandEntry {
    CommandId id;
    void (T::*handler)();
};

// What every command target's OnCommand does with its map: true when the map holds the command,
// and then, when asked to execute, its handler has run.
template <typename T, std::size_t N>
bool DispatchCommand(T& target, const CommandEntry<T> (&map)[N], CommandId id, bool execute) {
    for (const CommandEntry<T>& entry : map) {
        if (entry.id == id) {
            if (execute)
                (target.*entry.handler)();
            return true;
        }
    }
    return false;
}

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
