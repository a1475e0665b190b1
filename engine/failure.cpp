// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/failure.h"

#include <new>

#include <opencv2/core.hpp>

namespace veltane {

bool Fail(Failure* why, FailureKind kind, std::string text, int errnoValue) {
    if (why) *why = {kind, std::move(text), errnoValue};
    return false;
}

bool Fail(Failure* why, Failure failure) {
    if (why) *why = std::move(failure);
    return false;
}

Failure FailureOf(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
        return {FailureKind::NoMemory, "not enough memory"};
    if (const auto* cv = dynamic_cast<const cv::Exception*>(&e)) {
        if (cv->code == cv::Error::StsNoMem) return {FailureKind::NoMemory, "not enough memory"};
        return {FailureKind::BadInput, cv->err.empty() ? std::string(cv->what()) : cv->err};
    }
    return {FailureKind::BadInput, e.what()};
}

}  // namespace veltane
