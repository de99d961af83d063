#pragma once

namespace velunora::dsp
{
/** The fifteen parameter values of one callback, each in the parameter's own units (switches 0
    or 1, choices as the index, numbers as their value), at the parameters' defaults until set.
    The plug-in fills it from its parameter table, which names the field each parameter fills. */
struct ChainParameters
{
    float preOn = 0.0f;
    float compOn = 1.0f;
    float compAmount = 35.0f;
    float compMake = 25.0f;
    float compRatio = 0.0f;
    float compScHpf = 80.0f;
    float compMix = 100.0f;
    float toneOn = 1.0f;
    float toneTilt = 50.0f;
    float satOn = 1.0f;
    float satWarmth = 30.0f;
    float satType = 0.0f;
    float outGain = 0.0f;
    float outLimiter = 1.0f;
    float outCeiling = -1.0f;
};

} // namespace velunora::dsp
