#pragma once

// Loudness normalisation (EBU R128): a first pass measures the sound that an output stream
// will get (its integrated loudness and true peak, by FFmpeg's own ebur128 filter, over the
// whole of it: every piece of a join in turn, as one programme), and the result is a filter
// chain that the stream's graph applies to that sound.
//
// Where a plain gain reaches the target without its peaks passing the ceiling, the chain is
// that gain alone (the sound is changed linearly). Otherwise the gain is followed by a
// lookahead limiter that runs at four times the sample rate (so that it also holds the peaks
// between samples); as limiting takes a little loudness away, a second pass measures the
// limited sound and the gain is corrected by what it lacks.
//
// Runs on the task's worker thread before the task starts encoding; reads its inputs through
// the engine's guarded reader, so a cancel ends it.

#include <QObject>
#include <QString>
#include <atomic>
#include <string>
#include <vector>

// One piece of the sound to measure: a file and the index of its audio stream.
struct TLoudnessPiece {
    QString FileName;
    int Stream = -1;
};

// What the normalised sound must meet, and the form the encoder takes it in.
struct TLoudnessTarget {
    double Integrated = -16.0; // LUFS
    double TruePeak = -1.0;    // dBTP, the highest the output may reach
    int SampleRate = 48000;    // the encoder's sound
    std::string Layout = "stereo";
    std::string Before; // filters the stream's graph applies ahead of the format ("volume=..")
};

// A measurement: integrated loudness (LUFS) and the highest true peak (dBTP); Valid is false
// when the sound never rose above the measurement's gate (silence, or nothing at all).
struct TLoudnessLevel {
    double Integrated = -70.0;
    double TruePeak = -200.0;
    bool Valid = false;
};

// The gain is kept 1.5 dB under the ceiling in the linear case, and the limiter is set that
// much lower, since lossy encoders let the peaks of what they are given rise a little.
constexpr double kLoudnessCodecHeadroom = 1.5;

// Measures the pieces one after another as one sound, after `target.Before`, the conversion to
// the target's rate and layout, and `chain` (may be empty). False with *error when a piece
// cannot be read or decoded, or when cancel was set.
bool MeasureLoudness(const std::vector<TLoudnessPiece>& pieces, const TLoudnessTarget& target,
                     const std::string& chain, const std::atomic<bool>* cancel,
                     TLoudnessLevel* level, QString* error);

// The chain that brings sound of that level to the target at the target's rate: a gain, or a
// gain and the oversampled limiter ("volume=18.50dB,aresample=192000,alimiter=...,
// aresample=48000"). Empty when the level is not valid.
std::string LoudnessChain(const TLoudnessLevel& level, const TLoudnessTarget& target,
                          double extraGain = 0.0, bool limit = false);

// Both passes: measures the pieces and returns in *chain what normalises them (empty when they
// are silent; a log line says so). sender: the task's log sender.
bool PlanLoudness(const std::vector<TLoudnessPiece>& pieces, const TLoudnessTarget& target,
                  const std::atomic<bool>* cancel, QObject* sender, std::string* chain,
                  QString* error);
