#pragma once
#include "imaging/Handles.h"
#include "imaging/Problem.h"

#include <string>

namespace lumora {

// An ExceptionInfo for one library call; the failure's text becomes our reason
// instead of being printed.
class ExceptionScope {
public:
    ExceptionScope() : m_info(AcquireExceptionInfo()) {}
    ~ExceptionScope() { DestroyExceptionInfo(m_info); }
    ExceptionScope(const ExceptionScope&) = delete;
    ExceptionScope& operator=(const ExceptionScope&) = delete;

    ExceptionInfo* get() { return m_info; }
    bool IsError() const { return m_info->severity >= ErrorException; }
    bool IsResourceLimit() const { return IsResourceLimit(m_info); }
    static bool IsResourceLimit(const ExceptionInfo* info) {
        return info->severity == ResourceLimitError || info->severity == ResourceLimitFatalError;
    }
    std::string Reason(const char* fallback = "the image library failed") const {
        return Describe(m_info, fallback);
    }

    static std::string Describe(const ExceptionInfo* info, const char* fallback) {
        if (IsResourceLimit(info))
            return "there is not enough memory";
        if (info->severity == UndefinedException)
            return fallback;
        return Describe(info->reason, info->description, fallback);
    }
    // Records a refused edit: out of memory when the library ran out of a resource.
    bool Fail(Problem& problem, const char* fallback) const { return Fail(problem, m_info, fallback); }
    static bool Fail(Problem& problem, const ExceptionInfo* info, const char* fallback) {
        return problem.Fail(IsResourceLimit(info) ? ProblemKind::OutOfMemory : ProblemKind::CannotEdit,
                            Describe(info, fallback));
    }

    // The library's reason, with its description in brackets when it has one.
    static std::string Describe(const char* reason, const char* description, const char* fallback) {
        if (!reason)
            return fallback;
        std::string text = reason;
        if (description && *description)
            text += std::string(" (") + description + ")";
        return text;
    }

private:
    ExceptionInfo* m_info;
};

} // namespace lumora
