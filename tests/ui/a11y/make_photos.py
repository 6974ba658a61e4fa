"""A camera's folder for the journey: real JPEG files (ImageMagick) whose EXIF headers (exiv2)
carry a capture time on the given Saturday and a GPS position in Hemsedal, one of them turned
into HEIC as a phone takes it (heif-enc keeps the EXIF block as the file's Exif item), one
taken the day before (outside the request's window), and a short real video (the app's test
clip)."""

import os
import shutil
import subprocess
from datetime import datetime, timedelta
from zoneinfo import ZoneInfo

HERE = os.path.dirname(os.path.abspath(__file__))
CLIP = os.path.join(HERE, "..", "..", "app-backend", "fixtures", "clip.mp4")
OSLO = ZoneInfo("Europe/Oslo")
# Hemsedal's centre, and a few hundred metres from it.
LATITUDE, LONGITUDE = 60.8628, 8.5523

MONTHS = ["januar", "februar", "mars", "april", "mai", "juni", "juli", "august", "september",
          "oktober", "november", "desember"]


def _rational(value):
    degrees = int(value)
    minutes = int((value - degrees) * 60)
    hundredths = round(((value - degrees) * 60 - minutes) * 60 * 100)
    return f"{degrees}/1 {minutes}/1 {hundredths}/100"


def _photo(path, width, height, colours, taken, with_offset, north):
    subprocess.run(["convert", "-size", f"{width}x{height}", f"gradient:{colours}",
                    "-quality", "85", path], check=True)
    offset = taken.replace(tzinfo=OSLO).strftime("%z")
    commands = [
        "set Exif.Image.Make Pictally",
        "set Exif.Image.Model Journey Camera",
        f"set Exif.Photo.DateTimeOriginal {taken:%Y:%m:%d %H:%M:%S}",
        "set Exif.GPSInfo.GPSVersionID 2 2 0 0",
        "set Exif.GPSInfo.GPSLatitudeRef N",
        f"set Exif.GPSInfo.GPSLatitude {_rational(LATITUDE + north)}",
        "set Exif.GPSInfo.GPSLongitudeRef E",
        f"set Exif.GPSInfo.GPSLongitude {_rational(LONGITUDE)}",
    ]
    if with_offset:
        commands.append(f"set Exif.Photo.OffsetTimeOriginal {offset[:3]}:{offset[3:]}")
    arguments = ["exiv2"]
    for command in commands:
        arguments += ["-M", command]
    subprocess.run(arguments + ["modify", path], check=True)


def _heic(path, *photo):
    """The photo of `_photo` as HEIC at `path`."""
    jpeg = path + ".jpg"
    _photo(jpeg, *photo)
    subprocess.run(["heif-enc", "-q", "60", "-o", path, jpeg], check=True, stdout=subprocess.DEVNULL)
    os.remove(jpeg)


def shown_as(taken):
    """The capture time as the viewer's details show it: the camera's own clock."""
    return f"{taken.day}. {MONTHS[taken.month - 1]} {taken.year}, {taken:%H:%M}"


def make(pictures, saturday):
    """Fills a folder of the trip in `pictures` (the Pictures folder, as a camera's import
    makes it) and a Videos folder beside it. Returns the photos inside the request's window,
    the video, and {"W×H": expected capture text} of those photos."""
    folder = os.path.join(pictures, "Hemsedal")
    os.makedirs(folder)
    day = datetime(saturday.year, saturday.month, saturday.day)
    # Width, height, colours, time of day, with the offset tag (else the camera's wall clock).
    inside = [
        ("IMG_0001.JPG", 1600, 1200, "skyblue-forestgreen", timedelta(hours=11, minutes=12, seconds=13), True),
        ("IMG_0002.JPG", 1200, 1600, "white-steelblue", timedelta(hours=14, minutes=5, seconds=9), False),
        ("IMG_0003.HEIC", 1024, 768, "orange-darkred", timedelta(hours=15, minutes=30), False),
    ]
    photos, sizes = [], {}
    for index, (name, width, height, colours, at, with_offset) in enumerate(inside):
        path = os.path.join(folder, name)
        make_file = _heic if name.endswith(".HEIC") else _photo
        make_file(path, width, height, colours, day + at, with_offset, 0.001 * index)
        photos.append(path)
        sizes[f"{width}×{height}"] = shown_as(day + at)
    # The evening before: the suggestions leave it out.
    _photo(os.path.join(folder, "IMG_0000.JPG"), 800, 600, "gray-black", day - timedelta(hours=3), False, 0)
    videos = os.path.join(os.path.dirname(pictures), "Videos")
    os.makedirs(videos)
    video = os.path.join(videos, "MVI_0004.mp4")
    shutil.copyfile(CLIP, video)
    return photos, video, sizes
