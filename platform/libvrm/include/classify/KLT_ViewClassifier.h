// The polling interface through which a view asks a running classifier or filter for its state.
#pragma once

#include "KLT_Types.h"

class KLT_ViewClassifier
{
public:
    KLT_ViewClassifier() = default;
    virtual ~KLT_ViewClassifier() = default;
    virtual KLT_U32 GetProcessStatus() = 0;
    virtual KLT_U32 GetProgress() = 0;
    virtual void Destroy() { delete this; }
};
