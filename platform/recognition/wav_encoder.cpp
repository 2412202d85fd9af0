/*
 * Builds a mono 16-bit WAV file in one buffer of exact size, a 44-byte header and then the
 * samples, little-endian on every host. Each put returns the position after what it wrote, so the
 * calls must stay in file order.
 */
#include "platform/recognition/wav_encoder.h"

#include <QtEndian>

#include <cstring>

namespace tunestead {

namespace {

// The array of five is four letters and the terminator, which is not copied.
char *put(char *at, const char (&tag)[5])
{
    std::memcpy(at, tag, 4);
    return at + 4;
}

template<typename T> char *put(char *at, T value)
{
    qToLittleEndian(value, at);
    return at + sizeof(T);
}

} // namespace

QByteArray WavEncoder::encode(std::span<const qint16> samples, int sampleRate)
{
    constexpr quint16 channels = 1;
    constexpr quint16 bitsPerSample = 16;
    constexpr quint16 blockAlign = channels * bitsPerSample / 8;
    const auto dataSize = quint32(samples.size() * blockAlign);

    QByteArray wav(headerSize + qsizetype(dataSize), Qt::Uninitialized);
    char *at = wav.data();
    at = put(at, "RIFF");
    // This size leaves out the 8 bytes up to its own end: 100 samples are 200 bytes, giving 236.
    at = put<quint32>(at, 36 + dataSize);
    at = put(at, "WAVE");
    at = put(at, "fmt ");
    at = put<quint32>(at, 16);
    at = put<quint16>(at, 1); // PCM
    at = put<quint16>(at, channels);
    at = put<quint32>(at, quint32(sampleRate));
    at = put<quint32>(at, quint32(sampleRate) * blockAlign);
    at = put<quint16>(at, blockAlign);
    at = put<quint16>(at, bitsPerSample);
    at = put(at, "data");
    at = put<quint32>(at, dataSize);
    if (!samples.empty())
        qToLittleEndian<qint16>(samples.data(), qsizetype(samples.size()), at);
    return wav;
}

} // namespace tunestead
