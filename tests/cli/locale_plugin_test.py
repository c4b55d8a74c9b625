"""LocalePlugin under several LANG and TZ settings, against glibc's own
locale tool, Python's locale and time modules run with the same settings,
and strftime for the date and time formats (each picture the plug-in answers
formats a fixed moment as the locale's strftime format does). The locales
are compiled with localedef into the work directory, so nothing of the
machine's is changed or needed beyond the locale sources.

Arguments: zervaw imgbuild kernel-directory work-directory
"""
import os
import re
import shutil
import subprocess
import sys

PROGRAM = """Object subclass: #Tests
	instanceVariableNames: ''
	classVariableNames: ''
	package: 'Tests'!

!Tests class methodsFor: 'locale'!
%s! !

!Tests class methodsFor: 'running'!
main
	#(%s) do: [:each |
		| answer |
		answer := self perform: each.
		Transcript show: each; show: '='.
		answer isString
			ifTrue: [answer asByteArray do: [:b | Transcript print: b] separatedBy: [Transcript show: ' ']]
			ifFalse: [Transcript print: answer].
		Transcript cr].
	^ 0! !
"""

PRIMITIVES = ["Country", "Language", "CurrencySymbol", "DecimalSymbol", "DigitGroupingSymbol", "LongDateFormat",
              "ShortDateFormat", "TimeFormat", "CurrencyNotation", "MeasurementMetric", "DaylightSavings",
              "TimezoneOffset", "VMOffsetToUTC"]

# What Python and the locale tool answer, run with the settings under test.
ORACLE = r"""
import json, locale, subprocess, time
locale.setlocale(locale.LC_ALL, '')
conv = locale.localeconv()
tool = dict(line.split('=', 1) for line in subprocess.run(
    ['locale', '-k', 'country_ab2', 'lang_ab', 'measurement'], capture_output=True, text=True).stdout.split())
moment = time.struct_time((2026, 11, 17, 11, 35, 9, 1, 321, -1))
names = {k: time.strftime(v, moment) for k, v in
         [('ddd', '%a'), ('dddd', '%A'), ('MMM', '%b'), ('MMMM', '%B'), ('tt', '%p')]}
now = time.localtime()
print(json.dumps({
    'country': tool.get('country_ab2', '""').strip('"'), 'language': tool.get('lang_ab', '""').strip('"'),
    'measurement': tool.get('measurement', '1'), 'currency': conv['currency_symbol'],
    'precedes': conv['p_cs_precedes'] == 1, 'decimal': conv['decimal_point'][:1],
    'grouping': conv['thousands_sep'][:1],
    'short': time.strftime(locale.nl_langinfo(locale.D_FMT), moment),
    'time': time.strftime(locale.nl_langinfo(locale.T_FMT), moment),
    'names': names, 'offset': now.tm_gmtoff // 60, 'dst': now.tm_isdst > 0}))
"""

failures = 0


def check(condition, message):
    global failures
    if not condition:
        print("FAIL: " + message)
        failures += 1


def picture_format(picture, names):
    """The fixed moment (2026-11-17 11:35:09) written by a format picture."""
    fields = {"yyyy": "2026", "yy": "26", "MMMM": names["MMMM"], "MMM": names["MMM"], "MM": "11", "M": "11",
              "dddd": names["dddd"], "ddd": names["ddd"], "dd": "17", "d": "17", "HH": "11", "H": "11",
              "hh": "11", "h": "11", "mm": "35", "ss": "09", "tt": names["tt"]}
    out, i = "", 0
    while i < len(picture):
        if picture[i] == "'":
            end = picture.index("'", i + 1)
            out += picture[i + 1:end] if end > i + 1 else "'"
            i = end + 1
            continue
        for field in sorted(fields, key=len, reverse=True):
            if picture.startswith(field, i):
                out += fields[field]
                i += len(field)
                break
        else:
            out += picture[i]
            i += 1
    return out


def main():
    zervaw, imgbuild, kernel, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    locales = os.path.join(work, "locales")
    os.makedirs(locales)
    for name in ["en_US", "de_DE", "fr_FR"]:
        subprocess.run(["localedef", "--no-archive", "-i", name, "-f", "UTF-8",
                        os.path.join(locales, name + ".UTF-8")], capture_output=True)
        if not os.path.isdir(os.path.join(locales, name + ".UTF-8")):
            print("FAIL: localedef could not compile %s (is the locales package installed?)" % name)
            return 1
    methods = "\n".join("%s\n\t<primitive: 'primitive%s' module: 'LocalePlugin'>\n\t^ #failed!\n" % (p[0].lower() + p[1:], p)
                        for p in PRIMITIVES)
    source = os.path.join(work, "locale.st")
    with open(source, "w") as f:
        f.write(PROGRAM % (methods, " ".join("#" + p[0].lower() + p[1:] for p in PRIMITIVES)))
    image = os.path.join(work, "locale.image")
    subprocess.run([imgbuild, "build", "-o", image, "--entry", "Tests main", "--kernel", kernel, source], check=True)

    cases = [(lang, tz) for lang in ["C.UTF-8", "en_US.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "xx_YY.UTF-8"]
             for tz in ["UTC0", "IST-5:30", "EST5EDT,0/0,J365/25"]]
    for lang, tz in cases:
        env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k not in ("LANG", "LANGUAGE")}
        env.update({"LOCPATH": locales, "LANG": lang, "TZ": tz})
        ran = subprocess.run([zervaw, "-headless", image], env=env, capture_output=True, timeout=120)
        where = "LANG=%s TZ=%s" % (lang, tz)
        if ran.returncode != 0:
            check(False, "%s: the VM ended with %d: %s" % (where, ran.returncode, ran.stdout[-500:]))
            continue
        got = {}
        for line in ran.stdout.decode("latin-1").splitlines():
            key, _, value = line.partition("=")
            got[key] = value
        def text(key):
            return bytes(int(b) for b in got.get(key, "").split()).decode("utf-8")
        # A locale that is not there stands for the C locale, as it does for Python.
        oracle_env = dict(env, LANG=lang if lang != "xx_YY.UTF-8" else "C.UTF-8")
        import json
        expected = json.loads(subprocess.run([sys.executable, "-c", ORACLE], env=oracle_env, capture_output=True,
                                             text=True, check=True).stdout)
        country = bytes(int(b) for b in got.get("country", "").split())
        check(country == expected["country"].encode().ljust(3, b"\0"), "%s: country %r" % (where, country))
        language = bytes(int(b) for b in got.get("language", "").split())
        check(language == expected["language"].encode().ljust(3, b"\0"), "%s: language %r" % (where, language))
        check(text("currencySymbol") == expected["currency"], "%s: currency %r" % (where, text("currencySymbol")))
        check(text("decimalSymbol") == expected["decimal"], "%s: decimal %r" % (where, text("decimalSymbol")))
        check(text("digitGroupingSymbol") == expected["grouping"],
              "%s: grouping %r against %r" % (where, text("digitGroupingSymbol"), expected["grouping"]))
        names = expected["names"]
        short = picture_format(text("shortDateFormat"), names)
        check(short == expected["short"], "%s: short date %r gives %r, strftime %r" %
              (where, text("shortDateFormat"), short, expected["short"]))
        clock = picture_format(text("timeFormat"), names)
        check(clock == expected["time"], "%s: time %r gives %r, strftime %r" %
              (where, text("timeFormat"), clock, expected["time"]))
        long_date = picture_format(text("longDateFormat"), names)
        check("2026" in long_date and "17" in long_date and "11:35" not in long_date and
              (names["MMM"] in long_date or names["MMMM"] in long_date),
              "%s: long date %r gives %r" % (where, text("longDateFormat"), long_date))
        check(got.get("currencyNotation") == str(expected["precedes"]).lower(), "%s: notation %s" %
              (where, got.get("currencyNotation")))
        check(got.get("measurementMetric") == str(expected["measurement"] == "1").lower(),
              "%s: measurement %s" % (where, got.get("measurementMetric")))
        check(got.get("daylightSavings") == str(expected["dst"]).lower(), "%s: daylight %s" %
              (where, got.get("daylightSavings")))
        check(got.get("timezoneOffset") == str(expected["offset"]), "%s: offset %s against %d" %
              (where, got.get("timezoneOffset"), expected["offset"]))
        check(got.get("vMOffsetToUTC") == "0", "%s: VM offset %s" % (where, got.get("vMOffsetToUTC")))
    print("%d settings, %d failures" % (len(cases), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
