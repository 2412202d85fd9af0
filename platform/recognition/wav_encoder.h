#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <span>

namespace tunestead {

/// RIFF WAV files of 16-bit mono PCM, the form both recognition services take.
struct WavEncoder
{
    static constexpr qsizetype headerSize = 44;

    static QByteArray encode(std::span<const qint16> samples, int sampleRate);
};

} // namespace tunestead
