"""Small PNG helpers for the build scripts: 8-bit RGBA images without interlacing."""
import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def decode_rgba(data: bytes):
    """Returns (width, height, rows of RGBA bytes) of an 8-bit RGBA PNG."""
    if data[:8] != SIGNATURE:
        raise ValueError("not a PNG file")
    position, width, height, idat = 8, 0, 0, b""
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if (depth, colour, interlace) != (8, 6, 0):
                raise ValueError("the image must be 8-bit RGBA without interlacing")
        elif kind == b"IDAT":
            idat += body
        position += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = row[x - 4] if x >= 4 else 0
            up = previous[x]
            upper_left = previous[x - 4] if x >= 4 else 0
            if kind == 1:
                row[x] = (row[x] + left) & 255
            elif kind == 2:
                row[x] = (row[x] + up) & 255
            elif kind == 3:
                row[x] = (row[x] + (left + up) // 2) & 255
            elif kind == 4:
                estimate = left + up - upper_left
                distances = (abs(estimate - left), abs(estimate - up), abs(estimate - upper_left))
                predictor = (left, up, upper_left)[distances.index(min(distances))]
                row[x] = (row[x] + predictor) & 255
            elif kind != 0:
                raise ValueError("unknown PNG filter")
        rows.append(bytes(row))
        previous = row
    return width, height, b"".join(rows)


def encode_rgba(width: int, height: int, rgba: bytes) -> bytes:
    """An 8-bit RGBA PNG of the pixels (rows from the top), compressed at level 9."""
    stride = width * 4
    raw = b"".join(b"\x00" + rgba[y * stride:(y + 1) * stride] for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def crop(data: bytes, size: int) -> bytes:
    """The top-left size x size pixels of an RGBA PNG, as a new PNG."""
    width, height, rgba = decode_rgba(data)
    if width < size or height < size:
        raise ValueError("the image is smaller than the crop")
    rows = b"".join(rgba[y * width * 4:y * width * 4 + size * 4] for y in range(size))
    return encode_rgba(size, size, rows)
