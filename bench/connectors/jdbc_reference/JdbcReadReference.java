// The benchmark's reference: the same query read in Java alone, every value
// taken as a string, as the bridge's getData does.
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.ResultSet;
import java.sql.Statement;

public class JdbcReadReference {
    public static int readAll(String url, String sql) throws Exception {
        int rows = 0;
        try (Connection connection = DriverManager.getConnection(url);
             Statement statement = connection.createStatement()) {
            statement.setFetchSize(1000);
            try (ResultSet result = statement.executeQuery(sql)) {
                int columns = result.getMetaData().getColumnCount();
                long length = 0;
                while (result.next()) {
                    for (int i = 1; i <= columns; ++i) {
                        String value = result.getString(i);
                        length += value == null ? 0 : value.length();
                    }
                    ++rows;
                }
                if (length < 0) throw new IllegalStateException();
            }
        }
        return rows;
    }
}
