#!/usr/bin/env bash
# Writes the fuzz targets' seed corpora under tests/fuzz/corpus/<target>/ (committed): small
# pages, addresses, settings files and link texts written here, tokenizer inputs from the
# html5lib tests in tests/data, and one picture per image format (and photos with EXIF data) from
# the test suite's encoders (which needs the ordinary build folder, built here when missing).
# Seeds of the same name are replaced; what scripts/fuzz.sh merged in stays.
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=tests/fuzz/corpus
mkdir -p "$corpus"/{html_anchors,url_resolve,settings,gallery_rules,image_decoders,picture_size}

# Pages: a gallery listing, a detail page, a generic page, and markup that goes wrong.
cat > "$corpus/html_anchors/listing.html" <<'HTML'
<!DOCTYPE html><html><body><div class="grid">
<a href="/mountain-lake-wallpapers.html"><img src="/thumb/1.jpg"></a>
<a href='/night-city-wallpapers.html' class=x>Night &amp; City</a>
<a href=/page/2>next</a></div></body></html>
HTML
cat > "$corpus/html_anchors/detail.html" <<'HTML'
<html><body><h1>Mountain lake</h1>
<a href="/images/wallpapers/mountain-lake-3840x2160.jpg">3840x2160</a>
<a href="/images/wallpapers/mountain-lake-1920x1080.jpg">1920x1080</a>
<a href="/download/mountain-lake-2160x3840.jpg">2160x3840 &#x2192; portrait</a></body></html>
HTML
cat > "$corpus/html_anchors/broken.html" <<'HTML'
<a href="a.jpg"<a href=b.png>one<a HREF = "c.webp" >two</A><!-- <a href=hidden.jpg> -->
<script>document.write('<a href="s.jpg">')</script><textarea><a href=t.jpg></textarea>
<table><a href="u.jpeg"><td>cell</table><a href="&notin;&not;&#0;&#x110000;">refs</a><a href
HTML
python3 - "$corpus/html_anchors" <<'PY'
import json, pathlib, sys
out = pathlib.Path(sys.argv[1])
count = 0
for test_file in sorted(pathlib.Path("tests/data/html5lib-tokenizer").glob("*.test")):
    for test in json.loads(test_file.read_text()).get("tests", [])[:12]:
        text = test.get("input", "")
        if test.get("doubleEscaped"):
            text = text.encode("utf-8").decode("unicode_escape")
        (out / f"html5lib-{count:03}.html").write_bytes(text.encode("utf-8", "surrogatepass"))
        count += 1
PY

# References against the RFC 3986 base, each "BASE\nREFERENCE".
n=0
for reference in "g:h" "g" "./g" "g/" "/g" "//g" "?y" "g?y" "#s" "g#s" "g?y#s" ";x" "g;x" \
    "" "." "./" ".." "../" "../g" "../.." "../../" "../../g" "../../../g" "/./g" "/../g" \
    "g." ".g" "g.." "..g" "./../g" "./g/." "g/./h" "g/../h" "g;x=1/./y" "g?y/./x" "g#s/../x" \
    "http:g" "/images/wallpapers/a-1920x1080.jpg" "https://other.example/x.png"; do
  printf 'http://a/b/c/d;p?q\n%s' "$reference" > "$corpus/url_resolve/rfc-$n"
  n=$((n + 1))
done
printf 'https://wallpapers.example.org/search/red+car/\n../images/x.jpg' > "$corpus/url_resolve/gallery"

# Settings files: the defaults, every key set, CR LF line ends, wrong types, and not JSON.
cat > "$corpus/settings/defaults.json" <<'JSON'
{
    "sources": [
        "https://wallpapers.example.org/"
    ],
    "interval_minutes": 5,
    "resolutions": [],
    "categories": [],
    "history": [],
    "local_mode": false,
    "local_folder": "",
    "search_tags": []
}
JSON
cat > "$corpus/settings/full.json" <<'JSON'
{"sources": ["https://a.example/", "https://b.example/p?q=1"], "interval_minutes": 2.5,
 "resolutions": ["1080p", "4K"], "categories": ["Nature", "Space"],
 "history": ["1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"],
 "local_mode": true, "local_folder": "C:\\Users\\J\u00f6rg\\Pictures", "search_tags": ["sea", "\ud83d\ude00"]}
JSON
printf '{\r\n    "interval_minutes": 1e+16,\r\n    "local_mode": true\r\n}' > "$corpus/settings/crlf.json"
printf '{"sources": "x", "interval_minutes": "5", "history": [1, null], "local_mode": 1}' \
  > "$corpus/settings/wrong-types.json"
printf '[1, 2, 3]' > "$corpus/settings/not-an-object.json"

# Link texts and addresses for the gallery rules.
for text in "Red Car" "Black/Dark" "CGI" "Sci Fi" "a/b?" "c++" ".." "3840x2160" "1920x1080 (16:9)" \
    "000x000" "123456x7890" "/mountain-lake-wallpapers.html" "/images/wallpapers/x-1920x1080.jpg" \
    "/page/2.html" "https://wallpapers.example.org/about.html" "PHOTO.JPEG" "x.webp?size=2"; do
  printf '%s' "$text" > "$corpus/gallery_rules/$(printf '%s' "$text" | md5sum | cut -c1-12)"
done

# Pictures, from the test suite's encoders, also with EXIF data; the header reader takes the same.
if [ ! -x build/tests/make_image_seeds ]; then
  cmake -S . -B build >/dev/null
  cmake --build build --target make_image_seeds >/dev/null
fi
build/tests/make_image_seeds "$corpus/image_decoders"
build/tests/make_image_seeds "$corpus/picture_size"
echo "Seeds: $(find "$corpus" -type f | wc -l) files in $corpus"
