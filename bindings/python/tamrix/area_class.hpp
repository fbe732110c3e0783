// The definition every class of the agent area hands to frame::Class: the
// native value it owns, its Python name and its description (spec(),
// defined beside the class's slots). QV_AREA_CLASS(TokenUsage, V) declares
// TokenUsageClass and PyTokenUsage.
#pragma once

#include "frame/frame.hpp"

#define QV_AREA_CLASS(Cls, ValueType)          \
  struct Cls##Class {                          \
    using Value = ValueType;                   \
    static constexpr const char* kName = #Cls; \
    static frame::ClassSpec spec();            \
  };                                           \
  using Py##Cls = frame::Class<Cls##Class>
