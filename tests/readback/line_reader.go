// line_reader reads a line-protocol payload on standard input with the
// database server's own reader and prints what it read as one JSON object:
//
//	{"points": [{"name": H, "tags": [[H, H], ...], "fields": [[H, TYPE, VALUE], ...], "time": "NS"}, ...],
//	 "error": "..."}
//
// H is the text's bytes in hexadecimal, so that no byte is lost on the way.
// TYPE is float, integer, unsigned, boolean or string; VALUE is the float's
// 64 bits in hexadecimal, the integer in decimal, true or false, or the
// string's bytes in hexadecimal. Fields keep their order in the line; tags
// come sorted, as the reader keeps them. "error" is empty unless a line was
// refused. Unsigned integers are read as a version-2 server reads them.
package main

import (
	"encoding/hex"
	"encoding/json"
	"fmt"
	"io"
	"math"
	"os"
	"strconv"
	"time"

	"github.com/influxdata/influxdb/models"
)

type point struct {
	Name   string      `json:"name"`
	Tags   [][2]string `json:"tags"`
	Fields [][3]string `json:"fields"`
	Time   string      `json:"time"`
}

type result struct {
	Points []point `json:"points"`
	Error  string  `json:"error"`
}

func field(it models.FieldIterator) ([3]string, error) {
	key := hex.EncodeToString(it.FieldKey())
	switch it.Type() {
	case models.Float:
		v, err := it.FloatValue()
		return [3]string{key, "float", fmt.Sprintf("%016x", math.Float64bits(v))}, err
	case models.Integer:
		v, err := it.IntegerValue()
		return [3]string{key, "integer", strconv.FormatInt(v, 10)}, err
	case models.Unsigned:
		v, err := it.UnsignedValue()
		return [3]string{key, "unsigned", strconv.FormatUint(v, 10)}, err
	case models.Boolean:
		v, err := it.BooleanValue()
		return [3]string{key, "boolean", strconv.FormatBool(v)}, err
	case models.String:
		return [3]string{key, "string", hex.EncodeToString([]byte(it.StringValue()))}, nil
	}
	return [3]string{key, "empty", ""}, fmt.Errorf("field without a value")
}

func main() {
	models.EnableUintSupport()
	payload, err := io.ReadAll(os.Stdin)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(2)
	}
	points, parseErr := models.ParsePointsWithPrecision(payload, time.Unix(0, 0), "n")
	out := result{Points: []point{}}
	if parseErr != nil {
		out.Error = parseErr.Error()
	}
	for _, p := range points {
		read := point{Name: hex.EncodeToString(p.Name()), Tags: [][2]string{}, Fields: [][3]string{},
			Time: strconv.FormatInt(p.UnixNano(), 10)}
		for _, tag := range p.Tags() {
			read.Tags = append(read.Tags, [2]string{hex.EncodeToString(tag.Key), hex.EncodeToString(tag.Value)})
		}
		it := p.FieldIterator()
		for it.Next() {
			f, err := field(it)
			if err != nil && out.Error == "" {
				out.Error = err.Error()
			}
			read.Fields = append(read.Fields, f)
		}
		out.Points = append(out.Points, read)
	}
	if err := json.NewEncoder(os.Stdout).Encode(out); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(2)
	}
}
