#pragma once
#include <span>
#include <string>

namespace lumora {

// Brings FreeImage and MagickCore up for the life of the process, under
// Lumora's own resource policy and with every library message captured.
// Create exactly one, in main() (and in each test main), before any other
// imaging call; destroy it after every image and bitmap is gone.
class ImagingRuntime {
public:
    explicit ImagingRuntime(const char* argv0 = nullptr);
    ~ImagingRuntime();
    ImagingRuntime(const ImagingRuntime&) = delete;
    ImagingRuntime& operator=(const ImagingRuntime&) = delete;

    // True when MagickCore runs under our policy; false means the private
    // policy folder could not be written and the system's caps apply.
    bool OwnPolicyActive() const { return m_ownPolicy; }
    const std::string& PolicyProblem() const { return m_policyProblem; }

    // The formats the policy lets MagickCore read, coder names and their aliases.
    static std::span<const char* const> PhotoFormats();
    // The processors this process may run on: MagickCore's filters use them all.
    static unsigned UsableProcessors();

private:
    bool m_ownPolicy = false;
    std::string m_policyProblem;
};

// Marks a MagickCore read on this thread: library messages that both
// libraries share (libtiff's) then go to MagickCore rather than FreeImage.
class MagickReadScope {
public:
    MagickReadScope();
    ~MagickReadScope();
    MagickReadScope(const MagickReadScope&) = delete;
    MagickReadScope& operator=(const MagickReadScope&) = delete;
};

// The last message FreeImage reported on this thread ("" if none since the
// last clear). Decoding and saving use it as the reason for a failure.
std::string LastFreeImageMessage();
void ClearFreeImageMessage();

// The last warning, error or fatal error MagickCore raised through its global
// handlers instead of an ExceptionInfo (never printed).
std::string LastMagickHandlerMessage();

} // namespace lumora
