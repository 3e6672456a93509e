#!/usr/bin/python3
# Reads a metrics page (the file named first) with the Prometheus client's
# own text-format parser, which fails on anything malformed, and prints each
# sample as NAME{LABEL=VALUE,...} NUMBER, labels in name order, one a line.
import sys

from prometheus_client.parser import text_string_to_metric_families

with open(sys.argv[1], encoding="utf-8") as page:
    text = page.read()
for family in text_string_to_metric_families(text):
    for sample in family.samples:
        labels = ",".join(f"{k}={v}" for k, v in sorted(sample.labels.items()))
        print(f"{sample.name}{{{labels}}} {sample.value:g}")
