#pragma once

// The muxer's output over a descriptor of the shared file writer: plain writes and seeks,
// never a reopening by name, so a link planted anywhere cannot redirect what is written. Used
// by the converter's outputs and by playlist copies.

struct AVIOContext;

// A seekable write context over *fd, which must outlive it. A write ends with AVERROR_EXIT
// once the engine's interrupt registry asks the calling thread to stop, as FFmpeg's own file
// output does. nullptr when memory runs out.
AVIOContext* OpenFdOutput(int* fd);

// Frees such a context with its buffer (not the descriptor); *pb becomes nullptr.
void CloseFdOutput(AVIOContext** pb);
