#pragma once
// What a read, decode or save gives: its value, or the Problem that stopped it; never both. Asked
// with ok(), so that a result is not read as a truth value the wrong way round.
#include "imaging/Problem.h"

#include <cassert>
#include <optional>
#include <utility>

namespace lumora {

template <typename T>
class Result {
public:
    Result(T value) : m_value(std::move(value)) {}
    // A problem with kind None would be a failure that says nothing: it is made DecoderStopped.
    Result(Problem problem) : m_problem(std::move(problem)) {
        if (!m_problem.Failed())
            m_problem.kind = ProblemKind::DecoderStopped;
    }

    bool ok() const { return m_value.has_value(); }

    T& value() & {
        assert(ok());
        return *m_value;
    }
    const T& value() const& {
        assert(ok());
        return *m_value;
    }
    T&& value() && {
        assert(ok());
        return std::move(*m_value);
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The problem; kind None when the result is ok.
    const Problem& problem() const { return m_problem; }
    Problem& problem() { return m_problem; }

private:
    std::optional<T> m_value;
    Problem m_problem;
};

} // namespace lumora
