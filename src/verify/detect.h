// Detection: whether a file looks signed, from its bytes alone, without
// reading its objects.
#pragma once

// 1 when the file at path holds a signature type marker followed by a
// /ByteRange and a /Contents, 0 when not, -1 when its bytes could not be
// looked at.
int detect_signature(const char *path);
